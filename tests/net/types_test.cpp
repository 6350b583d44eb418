#include "net/types.h"

#include <gtest/gtest.h>

TEST(ShutdownReasonTest, NamesFixedCodesAndUnknownOnes) {
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::Ok), "Ok");
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::ServerInRoom), "ServerInRoom");
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::GameIsFull), "GameIsFull");
  EXPECT_EQ(net::ShutdownReasonName(static_cast<net::ShutdownReason>(100)), "ShutdownReason(100)");
  EXPECT_EQ(net::SceneObjectId(2, 5), 0x80020005u);
  EXPECT_TRUE(net::IsSceneId(net::SceneObjectId(0, 0)));
}
