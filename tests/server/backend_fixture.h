#pragma once
// An in-process backend on a fresh SQLite file and a client for it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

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

  // Registers the account and keeps the secret its answer hands out.
  HttpResult RegisterAccount(const std::string& id, const std::string& name = "Miner") {
    HttpResult r = client->Post("/account/register", Form({{"user_id", id}, {"name", name}}));
    if (r.status == 200) secrets[id] = r.Json().value("Secret", "");
    return r;
  }
  // "Bearer <the account's secret>"; a made-up secret for an account this test did not register.
  std::string BearerOf(const std::string& id) const {
    const auto it = secrets.find(id);
    return "Bearer " + (it == secrets.end() ? std::string(64, '0') : it->second);
  }
  // A POST carrying the secret of `id`; the client's own Authorization stays as it was.
  HttpResult PostAs(const std::string& id, const std::string& target, const std::string& form) {
    HttpClient c(port);
    c.SetAuthorization(BearerOf(id));
    return c.Post(target, form);
  }
  void Player(const std::string& id) {
    ASSERT_EQ(RegisterAccount(id).status, 200);
    ASSERT_EQ(PostAs(id, "/league/register/" + id, "score=0").status, 200);
  }
  std::string RegisterMatch(const std::string& host, const nlohmann::json& lobby) {
    const HttpResult r = PostAs(host, "/match/register/" + host, Form({{"lobby", lobby.dump(2)}}));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = r.Json().value("ID", "");
    hostOf[id] = host;
    return id;
  }
  // Finishes as the match's host.
  HttpResult Finish(const std::string& id, const nlohmann::json& result) {
    const auto host = hostOf.find(id);
    return PostAs(host == hostOf.end() ? "" : host->second, "/match/finish/" + id, Form({{"result", result.dump(2)}}));
  }

  std::map<std::string, std::string> secrets;  // account -> secret
  std::map<std::string, std::string> hostOf;   // match -> registering host
  std::unique_ptr<testing_support::TempDir> _dir;
  std::unique_ptr<server::Backend> _backend;
  uint16_t port = 0;
  std::unique_ptr<HttpClient> client;
};

}  // namespace server_testing
