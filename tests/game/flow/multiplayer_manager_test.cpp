// The multiplayer manager with the whole game set up: launches, the spawn queue, bots, named lobbies,
// relaunches and shutdowns, over the session service in the same process.

#include <gtest/gtest.h>

#include "flow_game.h"
#include "game/bot/bot_controller.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/game_manager.h"
#include "game/session/level_manager.h"
#include "game/session/net_launcher.h"
#include "game/ui/line_info.h"
#include "game/ui/page_manager.h"
#include "net/runner.h"

namespace {

using flow_testing::AtLevel;
using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Player;
using Sources::PlayerManager;
using Sources::Network::ConnectionStatus;
using Sources::Network::NetLauncher;
using Sources::Network::PlayState;

// Keeps the reports of a lobby call in the order they came, so a test can ask for one that later
// reports have already followed. The callback holds a pointer to this object, so it must neither
// move nor die while reports can still arrive.
struct Results {
  std::vector<std::pair<ConnectionStatus, std::string>> seen;
  Sources::Network::MultiplayerManager::ResultCallback Callback() {
    return [this](ConnectionStatus s, const std::string& m) { seen.emplace_back(s, m); };
  }
  // Status and message must both match exactly, anywhere in the history: Has(Loaded, "") does not
  // accept a Loaded report that carries a text.
  bool Has(ConnectionStatus s, const std::string& m) const {
    return std::find(seen.begin(), seen.end(), std::make_pair(s, m)) != seen.end();
  }
};

// Counts the message lines whose whole text equals `text`; a line without a text component is
// passed over. Counting instead of finding lets a test notice a message put up twice.
size_t MessagesShowing(const GamePeer& p, const std::string& text) {
  size_t n = 0;
  for (auto* line : p.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true))
    if (line->messageText && line->messageText->text == text) ++n;
  return n;
}

class MultiplayerManagerTest : public ::testing::Test {
 protected:
  // With false the game has no backend that accepts connections, so a filled session gets as far
  // as BACKENDREGISTER here and does not reach INGAME.
  MultiplayerManagerTest() : game(false) {}

  GamePeer& Peer(const std::string& name) { return game.AddLoaded(name, 0); }
  // `i` is a position in the sorted player list, not a slot or a seat. Bots sort first, so the
  // same human can be at 0 before a bot arrives and at 1 afterwards. An index past the end gives
  // null.
  Player* PlayerAt(GamePeer& p, size_t i) {
    return p.In(
        [i] { return i < PlayerManager::AllPlayers().size() ? PlayerManager::AllPlayers()[i].Get() : nullptr; });
  }
  // Needs the level loaded on `p` and `i` below its number of spawn points: neither the level
  // manager nor the index is checked before use.
  engine::Vector3 SpawnPoint(GamePeer& p, int i) {
    return p.In([i] {
      return engine::World::Current().FindFirst<Sources::LevelManager>()->spawnPoints[i]->transform.Position();
    });
  }

  FlowGame game;
};

// A tutorial has one human and fills the other seat with a bot. The test follows the host through
// the spawn queue, then the bot through its delay, and finally asks for one player more than the
// level can seat.
TEST_F(MultiplayerManagerTest, TutorialSpawnsTheHostAfterTheLoadThenABotThreeSecondsLater) {
  GamePeer& host = Peer("host");
  host.Launch(true);
  EXPECT_TRUE(host.manager()->IsSpawnBot());
  ASSERT_TRUE(game.StepUntil([&] { return host.HasSessionManager(); }));
  // The session manager starts in LOBBY, so the host's own player waits for the level.
  EXPECT_EQ(host.manager()->SpawnQueueSize(), 1u);
  EXPECT_EQ(host.PlayerCount(), 0u);
  // The bot delay runs from the moment the session manager appears, not from the end of the level
  // load. The checks below hold the bot's arrival to between about 2.98 and 3.1 seconds after this
  // reading.
  const double spawnedAt = host.runner()->SimulationTime();

  // Reaching MATCHMAKING empties the queue: its size goes from 1 to 0 while the player count goes
  // from 0 to 1.
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  EXPECT_EQ(host.manager()->SpawnQueueSize(), 0u);
  ASSERT_EQ(host.PlayerCount(), 1u);
  Player* human = PlayerAt(host, 0);
  EXPECT_EQ(human->GetNetObject()->InputAuthority(), net::PlayerSlot::Host());
  EXPECT_EQ(human->Owner().transform.Position(), SpawnPoint(host, 0));

  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 400));
  // spawnedAt was read in the frame after the spawn tick.
  EXPECT_GE(host.runner()->SimulationTime(), spawnedAt + 3.0 - 1.0 / 60.0);
  EXPECT_LT(host.runner()->SimulationTime(), spawnedAt + 3.1);
  Player* bot = PlayerAt(host, 0);  // bots sort first
  ASSERT_NE(bot, nullptr);
  EXPECT_TRUE(bot->IsBot());
  EXPECT_NE(bot->Owner().Get<Bot::BotController>(), nullptr);
  EXPECT_EQ(bot->UserID, std::optional<std::string>("BOT"));
  // Seats go by order of arrival, the list by kind: the bot came second and stands at spawn point
  // 1, although it is entry 0 of the list.
  EXPECT_EQ(bot->Owner().transform.Position(), SpawnPoint(host, 1));
  // The last seat starts the session.
  EXPECT_EQ(host.State(), PlayState::BACKENDREGISTER);
  // The game writes these progress lines at Error and Warning level, so finding them there is the
  // expected course and not a sign of a failure.
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Spawn Player"));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "Status : Connecting  Message :"));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "Status : Loading  Message :"));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "Status : Loaded  Message :"));

  // A level has no seat beyond its spawn points: a further bot is refused, not placed anywhere.
  host.In([&] {
    host.manager()->SpawnPlayerBot();
    return 0;
  });
  EXPECT_EQ(host.PlayerCount(), 2u);
  // Points 0 and 1 are taken by the human and the first bot, so the index tried next is 2, the
  // number in the message.
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "No spawn point 2 for the next player; not spawned"));
}

TEST(MultiplayerManagerBots, BotsFillTheRemainingSeatsOnePerTick) {
  FlowGame game(false);
  // The content is changed before the peer is added and loaded, so the level it plays already has
  // four points: one for the human and three for bots.
  game.content.SetSpawnPoints("Level1", 4);
  GamePeer& host = game.Add("host", AtLevel(0));
  game.LoadDirect(host, "host-id");
  host.Launch(true);
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 1; }));
  std::vector<net::Tick> ticks;
  // Steps one frame at a time and notes the tick whenever the count changes. Two bots spawned in
  // the same tick would leave a single entry, and the size check of 3 would fail.
  for (int i = 0; i < 400 && host.PlayerCount() < 4; ++i) {
    const size_t before = host.PlayerCount();
    game.Step();
    if (host.PlayerCount() != before) ticks.push_back(host.runner()->Tick());
  }
  ASSERT_EQ(ticks.size(), 3u);
  // Consecutive ticks show that the delay is waited for once, before the first bot, and not again
  // for the second and third.
  EXPECT_EQ(ticks[1], ticks[0] + 1);
  EXPECT_EQ(ticks[2], ticks[1] + 1);
  EXPECT_EQ(host.State(), PlayState::BACKENDREGISTER);
  // Bots filling the last seat also lead to BACKENDREGISTER, but without the "Start Session" line
  // that a human taking the last seat produces in the next test.
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Start Session") == false);
}

TEST_F(MultiplayerManagerTest, QuickMatchSecondHumanIsSpawnedAtOnceDuringMatchmaking) {
  GamePeer& host = Peer("host");
  GamePeer& client = Peer("client");
  host.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  EXPECT_TRUE(host.runner()->IsServer());
  client.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 120));
  EXPECT_EQ(host.State(), PlayState::BACKENDREGISTER);
  Player* second = PlayerAt(host, 1);
  EXPECT_EQ(second->GetNetObject()->InputAuthority(), net::PlayerSlot(1));
  // The second human gets the next free point, 1, and stays behind the host in the list because
  // neither of them is a bot.
  EXPECT_EQ(second->Owner().transform.Position(), SpawnPoint(host, 1));
  EXPECT_FALSE(second->IsBot());
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Start Session"));
  // Filling the last seat also closes the session, so the service has no reason to send it further
  // players.
  EXPECT_FALSE(host.runner()->Session().isOpen);

  // The client joined the same quick match, loaded the level and sees both players.
  EXPECT_TRUE(client.runner()->IsClient());
  // The client needs its own wait: it sees the players only after it has loaded the level and
  // received the host's objects, which is later than the host's count of 2.
  ASSERT_TRUE(game.StepUntil([&] { return client.PlayerCount() == 2; }));
  EXPECT_TRUE(client.world().Scenes().GetSceneByName("Level1"));
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Warning, "SwitchScene -1 / 2"));
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Warning, "OnPlayerJoined 1") ||
              !client.log().Contains("Hosted Mode - Spawning Player"));
}

TEST(MultiplayerManagerLobbies, NamedLobbyStartsOnlyWhenHumansFillEverySpawnPoint) {
  // The same two humans play on both levels. With 2 points they fill it and the state goes on to
  // BACKENDREGISTER; with 3 points one seat stays empty and the state must still be MATCHMAKING
  // after the long wait.
  for (int points : {2, 3}) {
    FlowGame game(false);
    game.content.SetSpawnPoints("Level1", points);
    GamePeer& host = game.Add("host", AtLevel(0));
    GamePeer& client = game.Add("client", AtLevel(0));
    game.LoadDirect(host, "host-id");
    game.LoadDirect(client, "client-id");
    Results hosted, joined;
    host.In([&] {
      host.manager()->CreateCustomLobby("cave", hosted.Callback());
      return 0;
    });
    ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
    EXPECT_FALSE(host.manager()->IsSpawnBot());
    EXPECT_TRUE(hosted.Has(ConnectionStatus::Connecting, ""));
    EXPECT_TRUE(hosted.Has(ConnectionStatus::Loaded, ""));
    EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Start Runner"));
    client.In([&] {
      client.manager()->JoinCustomLobby("cave", joined.Callback());
      return 0;
    });
    ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; })) << points;
    // The client logs the lobby as it found it, with the host alone inside. The 2 is the session's
    // own player limit and not the number of spawn points, since the line is the same in the run
    // with 3 points.
    EXPECT_TRUE(client.log().Contains(engine::LogLevel::Error, "Session cave (1/2)"));
    // No bots in a named lobby: past the bot delay the seats stay as the humans left them.
    game.StepFrames(300);
    EXPECT_EQ(host.PlayerCount(), 2u) << points;
    EXPECT_EQ(host.State(), points == 2 ? PlayState::BACKENDREGISTER : PlayState::MATCHMAKING) << points;
    EXPECT_TRUE(joined.Has(ConnectionStatus::Loaded, "")) << points;
  }
}

// While a named lobby waits for its players the oxygen does not run: it starts with the match.
TEST(MultiplayerManagerLobbies, TheOxygenWaitsForTheMatchToStart) {
  FlowGame game(false);
  game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["gameSettings"]["oxygenTime"] = 2.0; });
  GamePeer& host = game.AddLoaded("host", 0);
  host.HostLobby("cave");
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  // The search is told to include inactive objects, because the bar exists during the wait but its
  // object is switched off. Both lambdas look the value up afresh at each call.
  const auto oxygen = [&] {
    return host.In([] { return engine::World::Current().FindFirst<Sources::OxygenBarController>(true); });
  };
  const auto playing = [&] { return host.In([] { return Sources::GameManager::Instance()->IsPlaying; }); };
  // Far longer than the 2 seconds of oxygen. Had the countdown run during the wait, it would have
  // ended the game by now and IsPlaying would be false.
  game.StepFrames(300);
  ASSERT_NE(oxygen(), nullptr);
  EXPECT_FALSE(oxygen()->Owner().ActiveInHierarchy());
  EXPECT_TRUE(playing());

  // Activates the level directly, since without a second player and a registered match the session
  // would not get that far by itself.
  host.In([] {
    engine::World::Current().FindFirst<Sources::LevelManager>()->Activate();
    return 0;
  });
  game.StepFrames(2);
  EXPECT_TRUE(oxygen()->Owner().ActiveInHierarchy());
  // Two frames after the start about 1.97 of the 2.0 seconds are left, so a value above 1.9 means
  // the countdown began at the activation and not earlier.
  EXPECT_GT(oxygen()->CurrentValue(), 1.9f);
  EXPECT_TRUE(playing());
  // 130 frames are about 2.17 seconds, just past the 2.0 of oxygen, and the game has to be over by
  // then.
  game.StepFrames(130);
  EXPECT_FALSE(playing());
}

TEST_F(MultiplayerManagerTest, JoinCustomLobbyNeedsTheExactNameAndAService) {
  GamePeer& host = Peer("host");
  GamePeer& client = Peer("client");
  host.HostLobby("cave");
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  Results results;
  client.In([&] {
    // The capital letter makes it another name: lobby names are compared with their case. The
    // service answers here, so the result is "No lobby", while a service that cannot be reached
    // gives "No connection" below.
    client.manager()->JoinCustomLobby("Cave", results.Callback());
    return 0;
  });
  ASSERT_TRUE(game.StepUntil([&] { return results.Has(ConnectionStatus::Failed, "No lobby"); }));
  EXPECT_EQ(host.PlayerCount(), 1u);

  GamePeer& lonely = Peer("lonely");
  NetLauncher::SetRunnerSetup(lonely.world(), [this](net::SessionRunner& runner, net::SessionArgs*) {
    std::shared_ptr<net::Transport> inner(game.net.net.network().CreateTransport("lonely-x"));
    runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(inner, "nowhere"));
    // The short timeout lets the attempt fail well within the frames StepUntil allows.
    runner.Settings().connectTimeout = 0.5;
  });
  Results none;
  lonely.In([&] {
    lonely.manager()->JoinCustomLobby("cave", none.Callback());
    return 0;
  });
  ASSERT_TRUE(game.StepUntil([&] { return !none.seen.empty(); }));
  EXPECT_EQ(none.seen.back(), std::make_pair(ConnectionStatus::Failed, std::string("No connection")));
}

TEST_F(MultiplayerManagerTest, ReLaunchAlwaysLaunchesAQuickMatch) {
  GamePeer& host = Peer("host");
  std::vector<net::SessionMode> modes;
  auto counter = std::make_shared<int>(0);
  // Takes the place of the usual setup so that the modes can be recorded, and therefore has to
  // supply the service connection itself. The counter gives a new transport name to each runner
  // that needs one: host-r1, then host-r2.
  NetLauncher::SetRunnerSetup(host.world(), [&, counter](net::SessionRunner& runner, net::SessionArgs* args) {
    // A setup call may come without session arguments; those that bring them are the launches this
    // test counts.
    if (args) modes.push_back(args->mode);
    if (runner.ServiceConnection()) return;
    std::shared_ptr<net::Transport> inner(
        game.net.net.network().CreateTransport("host-r" + std::to_string(++*counter)));
    runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(inner, "relay"));
  });
  host.Launch(true);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  engine::Task<void> relaunch = host.In([&] { return host.manager()->ReLaunch(); });
  // A few frames in, the old session is already gone while the new launch is still to come, which
  // shows that the two do not overlap.
  game.StepFrames(5);
  EXPECT_EQ(host.PlayerCount(), 0u);
  EXPECT_FALSE(host.HasSessionManager());
  ASSERT_TRUE(game.StepUntil([&] { return relaunch.IsDone() && modes.size() == 2; }, 400));
  // The first launch was a tutorial, yet the relaunch asks for HostOrClient: it does not repeat
  // the earlier mode.
  EXPECT_EQ(modes, (std::vector<net::SessionMode>{net::SessionMode::SinglePlayer, net::SessionMode::HostOrClient}));
}

TEST_F(MultiplayerManagerTest, ShutdownClearsTheSessionAndIsHarmlessWithoutOne) {
  GamePeer& host = Peer("host");
  auto shutdown = [&] { return host.In([&] { return host.manager()->Shutdown(); }); };
  engine::Task<void> first = shutdown();
  // Without a session the task is finished on return, before a single frame is stepped, so a
  // caller awaiting it is not held up.
  EXPECT_TRUE(first.IsDone());
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "Shutdown: no session to shut down"));

  host.Launch(true);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  EXPECT_TRUE(host.world().Scenes().GetSceneByName("Level1"));
  engine::Task<void> done = shutdown();
  ASSERT_TRUE(game.StepUntil([&] { return done.IsDone(); }));
  game.StepFrames(3);
  EXPECT_FALSE(host.manager()->Launcher);
  EXPECT_EQ(host.PlayerCount(), 0u);
  EXPECT_EQ(host.In([] { return Player::local(); }), nullptr);
  EXPECT_FALSE(host.world().Scenes().GetSceneByName("Level1"));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Info, "Clearing Player Manager"));
  // No session manager any more: the state reads MATCHMAKING.
  EXPECT_EQ(host.State(), PlayState::MATCHMAKING);
  EXPECT_TRUE(host.world().FindAll<net::NetObject>(true).empty());
  // A second shutdown has nothing to do.
  shutdown();
  // One line from the call before the launch and one from the call just made; the shutdown that
  // had a session to end added none.
  EXPECT_EQ(host.log().Count("Shutdown: no session to shut down"), 2u);
}

// Matches the beginning of the line, whatever follows it. The tests below use it to show that a
// failed connection is not also reported as the end of a session.
size_t SessionEndedLines(const GamePeer& p) {
  const auto& lines = p.log().Lines();
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [](const engine::LogLine& l) { return l.text.starts_with("Session ended"); }));
}

TEST_F(MultiplayerManagerTest, AFailedConnectionRelaunchesWhileTheMatchmakingPageIsUp) {
  GamePeer& p = Peer("client");
  p.In([&] {
    // The shown page is what makes the failure lead to a relaunch; the next test makes the same
    // attempt without it.
    Game::UI::PageManager::GetPage("Matchmaking")->Show();
    p.manager()->PrepareLauncher();
    // Joins a session that does not exist, in Client mode so that the runner cannot fall back to
    // hosting. All callbacks are null, which leaves the manager to react to the failure by other
    // means than these.
    p.manager()->Launcher->CreateSession("nowhere", net::SessionMode::Client, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
    return 0;
  });
  ASSERT_TRUE(game.StepUntil([&] { return p.log().Contains(engine::LogLevel::Error, "Relaunch"); }));
  EXPECT_TRUE(p.log().Contains(engine::LogLevel::Error, "OnConnectFailed NoHost"));
  // Three seconds later a quick match is launched.
  ASSERT_TRUE(game.StepUntil([&] { return p.runner() && p.runner()->IsRunning(); }, 400));
  EXPECT_TRUE(p.runner()->IsServer());
  // The failed attempt's shutdown does not relaunch a second time.
  game.StepFrames(300);
  EXPECT_EQ(p.log().Count("Relaunch"), 1u);
  // The first attempt was made without a status callback, so the single Connecting line belongs to
  // the relaunch. A second relaunch would add another.
  EXPECT_EQ(p.log().Count("Status : Connecting  Message :"), 1u);
  EXPECT_EQ(SessionEndedLines(p), 0u);
}

TEST_F(MultiplayerManagerTest, AFailedConnectionWithTheMatchmakingPageDownChangesNothing) {
  GamePeer& p = Peer("client");
  p.In([&] {
    p.manager()->PrepareLauncher();
    p.manager()->Launcher->CreateSession("nowhere", net::SessionMode::Client, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
    return 0;
  });
  ASSERT_TRUE(game.StepUntil([&] { return p.log().Contains(engine::LogLevel::Error, "OnConnectFailed NoHost"); }));
  // Waits beyond the three seconds after which a relaunch would have launched its quick match.
  game.StepFrames(300);
  EXPECT_FALSE(p.log().Contains("Relaunch"));
  EXPECT_EQ(SessionEndedLines(p), 0u);
  EXPECT_TRUE(p.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true).empty());
  EXPECT_FALSE(p.runner());
}

TEST_F(MultiplayerManagerTest, ALaunchDuringARunningSessionLeavesItAsItIs) {
  GamePeer& host = Peer("host");
  GamePeer& client = Peer("client");
  host.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  host.Launch(false);
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning,
                                  "CreateSession ignored: this launcher's runner has already been started"));
  client.Launch(false);
  // The joining player is spawned and the session starts; the world was spawned once.
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 300));
  // Had the second launch started the session again, the world would have been spawned twice and
  // two session managers would be found.
  EXPECT_EQ(host.world().FindAll<Sources::Network::SessionManager>(true).size(), 1u);
  EXPECT_TRUE(game.StepUntil([&] { return host.InState(PlayState::BACKENDREGISTER); }, 300));
}

}  // namespace

// A human accepted while the level still loads waits in the spawn queue; a bot that comes first
// (the bot delay ran out during a long load) must leave that human its seat.
TEST_F(MultiplayerManagerTest, ABotLeavesTheSeatOfAHumanQueuedForTheLevel) {
  GamePeer& host = Peer("host");
  host.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  // No peer is connected under slot 7. The number just has to differ from the host's, so that the
  // player spawned from the queue can be recognised by it.
  const net::PlayerSlot queued(7);
  host.In([&] {
    // Puts the session back into a state in which a level is loading, so OnSpawnPlayer queues the
    // human instead of spawning it. Of the two seats one is the host's and one is now promised,
    // which leaves none for the bot.
    Sources::Network::SessionManager::SetState(PlayState::TRANSITION);
    host.manager()->OnSpawnPlayer(*host.runner(), queued);
    host.manager()->SpawnPlayerBot();
    return 0;
  });
  EXPECT_EQ(host.PlayerCount(), 1u) << "a bot took the queued human's seat";
  // Finishing the load empties the queue within the call, so the count is checked without stepping
  // a frame.
  host.In([&] {
    host.manager()->OnSceneLoadDone();
    return 0;
  });
  ASSERT_EQ(host.PlayerCount(), 2u);
  Player* human = PlayerAt(host, 1);
  ASSERT_NE(human, nullptr);
  EXPECT_EQ(human->GetNetObject()->InputAuthority(), queued);
  EXPECT_FALSE(human->IsBot());
  EXPECT_EQ(host.State(), PlayState::BACKENDREGISTER);
}

// The match service cannot be reached: the session gives up on BACKENDREGISTER with a message and
// matchmaking starts again, instead of waiting there for ever.
TEST_F(MultiplayerManagerTest, ARegistrationThatFailsGivesUpAndMatchmakesAgain) {
  GamePeer& host = Peer("host");
  host.Launch(false);
  // There is no second peer, so the other seat is filled by a bot once its delay has passed.
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::BACKENDREGISTER); }, 400));
  // Kept for comparing addresses and not to be dereferenced later: the runner it points to goes
  // away with the abandoned session. The wait below also ends while there is no runner at all,
  // hence the second wait for a running one.
  const net::SessionRunner* first = host.runner();
  // The backend of these tests refuses connections: the registration fails.
  ASSERT_TRUE(game.StepUntil([&] { return host.runner() != first; }, 3000, true));
  const auto& lines = host.log().Lines();
  // The reason for giving up stands in the middle of the line, so the fixed beginning and end are
  // compared.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const engine::LogLine& l) {
    return l.level == engine::LogLevel::Warning && l.text.starts_with("Match registration abandoned: ") &&
           l.text.ends_with("; matchmaking again");
  }));
  EXPECT_EQ(MessagesShowing(host, "Could not start the match; looking for another one"), 1u);
  ASSERT_TRUE(game.StepUntil([&] { return host.runner() && host.runner()->IsRunning(); }, 400));
  EXPECT_TRUE(host.runner()->IsServer());
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  EXPECT_EQ(host.In([] { return Sources::Network::SessionManager::State(); }), PlayState::MATCHMAKING);
}
