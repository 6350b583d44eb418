#pragma once
// An in-process backend on a fresh SQLite file and a client for it.

#include <gtest/gtest.h>

#include <memory>

#include "server/backend.h"
#include "support/files.h"
#include "support/http_client.h"

namespace server_testing {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = std::make_unique<testing_support::TempDir>("orebound-backend");
    server::BackendOptions options;
    options.db = "sqlite:" + (_dir->path() / "backend.db").string();
    options.http.port = 0;
    options.http.threads = 4;
    _backend = std::make_unique<server::Backend>(options, server::MakeBackendLogger("error"));
    port = _backend->Start();
    client = std::make_unique<HttpClient>(port);
  }
  void TearDown() override {
    client.reset();
    _backend->Stop();
    _backend->Wait();
  }

  HttpResult RegisterAccount(const std::string& id, const std::string& name = "Miner") {
    return client->Post("/account/register", Form({{"user_id", id}, {"name", name}}));
  }
  void Player(const std::string& id) {
    ASSERT_EQ(RegisterAccount(id).status, 200);
    ASSERT_EQ(client->Post("/league/register/" + id, "score=0").status, 200);
  }
  std::string RegisterMatch(const std::string& host, const nlohmann::json& lobby) {
    const HttpResult r = client->Post("/match/register/" + host, Form({{"lobby", lobby.dump(2)}}));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().value("ID", "");
  }
  HttpResult Finish(const std::string& id, const nlohmann::json& result) {
    return client->Post("/match/finish/" + id, Form({{"result", result.dump(2)}}));
  }

  std::unique_ptr<testing_support::TempDir> _dir;
  std::unique_ptr<server::Backend> _backend;
  uint16_t port = 0;
  std::unique_ptr<HttpClient> client;
};

}  // namespace server_testing
