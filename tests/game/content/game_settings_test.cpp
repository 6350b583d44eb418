/*
 * Checks the settings parser from both sides: the authored settings.json must load with the values
 * and relations other code depends on, and a copy with a fault must be refused with an exact
 * message. Changed documents are made in memory by content_test::Apply and handed as text to
 * ParseSettings, so the authored file stays as it is, while the tests about paths go through
 * LoadSettingsFile. The TestWorld has two parts in this: its registered templates count when
 * template names are checked, and its log receives the refusals whose lines are counted.
 */
#include "game/content/game_settings.h"

#include <gtest/gtest.h>

#include "content_test_support.h"
#include "support/test_world.h"

namespace {

using content_test::Edit;
using content_test::Erase;
using content_test::Set;
using engine::LogLevel;
using Sources::GameSettings;

// gtest builds a new fixture for each test, so templates registered and lines logged by one test
// never reach the next. The tests that expect exactly one log line depend on that.
class GameSettingsTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
};

// The exact values are samples of the authored tuning: retuning one of these fields in
// settings.json means changing it here as well.
TEST_F(GameSettingsTest, AuthoredFileLoadsWithEveryGroup) {
  auto loaded = Sources::LoadSettingsFile(content_test::ContentDir() / "settings.json", tw.world());
  ASSERT_TRUE(loaded.Ok()) << loaded.Error();
  EXPECT_TRUE(loaded.Error().empty());
  // A reference into content that `loaded` keeps alive, so it must not outlive `loaded`.
  const GameSettings& s = loaded.Value()->gameSettings;
  EXPECT_FLOAT_EQ(s.oxygenTime, 300.0f);
  EXPECT_EQ(s.playerSettings.baseHealth, 100);
  EXPECT_EQ(s.playerSettings.hudPrefab, "UI/PlayerHud");
  EXPECT_EQ(s.playerSettings.gun.bulletPrefab, "Bullet");
  EXPECT_FLOAT_EQ(s.playerSettings.gun.attackDistance, 10.0f);
  EXPECT_EQ(s.monster.mele.prefab, "Monsters/Mele");
  EXPECT_EQ(s.monster.range.explosionPrefab, "Monsters/ExplosionZone");
  EXPECT_EQ(s.monster.jumper.jumpIndicatorPrefab, "Monsters/JumpIndicator");
  EXPECT_EQ(s.monster.range.baseHealth, 40);
  EXPECT_FLOAT_EQ(s.skills.flame.damageInterval, 0.5f);
  EXPECT_FLOAT_EQ(s.skills.stun.effectPercent, 20.0f);

  // Tuning that the monster and gun code relies on hanging together.
  EXPECT_LE(s.playerSettings.gun.attackDistance, s.playerSettings.detectionDistance);
  // Strict on purpose: at exactly 5 a player could not gain distance on a chasing monster.
  EXPECT_GT(s.playerSettings.speed, 5.0f) << "melee monsters chase at 5 near players";
  // Also strict, which leaves a band of distances where the gun reaches a ranged monster that
  // cannot yet attack.
  EXPECT_LT(s.monster.range.attackDistance, s.playerSettings.gun.attackDistance);
  // A flight whose curves end below 1 stops short of the collect point.
  const Sources::IngotSettings& ingot = loaded.Value()->ingot;
  // 1 is the end of the flight in normalised time; key times outside 0 to 1 are refused, as the
  // CurveTimeAfterTheFlight row shows.
  EXPECT_FLOAT_EQ(ingot.movementCurve.Evaluate(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(ingot.movementCurveXZ.Evaluate(1.0f), 1.0f);

  // IsDeclared asks only the file's own template list. Parsing also accepts names registered in
  // the world, so a prefab missing from the list could load and still fail here.
  const auto& catalog = loaded.Value()->templates;
  // The list is written by hand: a new prefab field in the settings is not covered until it is
  // added here.
  for (const auto& name :
       {s.playerSettings.hudPrefab, s.playerSettings.gun.bulletPrefab, s.monster.mele.prefab, s.monster.range.prefab,
        s.monster.range.explosionPrefab, s.monster.jumper.prefab, s.monster.jumper.jumpIndicatorPrefab})
    EXPECT_TRUE(catalog.IsDeclared(name)) << name;
  // Tested apart from the loop because no settings field checked here names it; the ore veins of
  // the level files do.
  EXPECT_TRUE(catalog.IsDeclared("Ingot"));
}

// The three names cover the combinations: "Bullet" is declared and registered, "Ingot" only
// declared, "Engine/Marker" only registered. Knows accepts either source, while Unregistered gives
// the declared names without a registration, which leaves just "Ingot".
TEST_F(GameSettingsTest, CatalogKnowsDeclaredAndRegisteredTemplates) {
  Sources::TemplateCatalog catalog({"Bullet", "Ingot"});
  tw->RegisterTemplate("Engine/Marker", [](engine::SceneObject&, engine::World&) {});
  tw->RegisterTemplate("Bullet", [](engine::SceneObject&, engine::World&) {});
  EXPECT_TRUE(catalog.Knows("Ingot", tw.world()));
  EXPECT_TRUE(catalog.Knows("Engine/Marker", tw.world()));
  EXPECT_FALSE(catalog.Knows("Nothing", tw.world()));
  EXPECT_EQ(catalog.Unregistered(tw.world()), std::vector<std::string>{"Ingot"});
}

TEST_F(GameSettingsTest, TemplateRegisteredInTheWorldCountsAsKnown) {
  // Has to come before ParseSettings, which checks template names while it parses.
  tw->RegisterTemplate("Engine/Hud", [](engine::SceneObject&, engine::World&) {});
  auto doc = content_test::Apply(content_test::ReadAuthored("settings.json"),
                                 Set("/gameSettings/playerSettings/hudPrefab", "Engine/Hud"));
  // The second argument is only the label put in front of messages; the text itself comes from
  // memory.
  auto loaded = Sources::ParseSettings(doc.dump(), "settings.json", tw.world());
  ASSERT_TRUE(loaded.Ok()) << loaded.Error();
  EXPECT_EQ(loaded.Value()->gameSettings.playerSettings.hudPrefab, "Engine/Hud");
}

// One row of the table: a single change to the authored file and the refusal it must cause.
struct BrokenSettings {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  Edit edit;
  // The whole message, compared for equality, so a change of wording in the parser shows up here.
  const char* message;
};
// Found by gtest through the struct's namespace; without it a failing row would be printed as raw
// bytes.
void PrintTo(const BrokenSettings& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class BrokenSettingsTest : public GameSettingsTest, public ::testing::WithParamInterface<BrokenSettings> {};

TEST_P(BrokenSettingsTest, IsRefusedWithOneMessage) {
  const BrokenSettings& c = GetParam();
  auto doc = content_test::Apply(content_test::ReadAuthored("settings.json"), c.edit);
  auto loaded = Sources::ParseSettings(doc.dump(), "settings.json", tw.world());
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Error(), c.message);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, c.message));
  // Parsing stops at the first fault and reports it once. The log starts empty here, since the
  // fixture loads nothing beforehand.
  EXPECT_EQ(tw.log().Lines().size(), 1u);
}

// Edits address fields by JSON pointer, messages by a dotted path: "/templates/1" in an edit is
// "$.templates[1]" in the message.
const std::string kG = "/gameSettings";

// Set replaces an existing field and creates a missing last key, which is how the unknown-field
// rows work; the empty pointer replaces the whole document. 4294967296 is 2^32, one more than 32
// bits can hold. The duplicate row writes "UI/PlayerHud" over entry 1 and expects the fault there,
// because the later of two equal entries is the one reported; the authored list must therefore
// keep that name at entry 0.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSettingsTest,
    ::testing::Values(
        BrokenSettings{"MissingOxygen", Erase(kG + "/oxygenTime"),
                       "settings.json: $.gameSettings.oxygenTime: missing field"},
        BrokenSettings{"MissingNestedField", Erase(kG + "/monster/range/explosionRadius"),
                       "settings.json: $.gameSettings.monster.range.explosionRadius: missing field"},
        BrokenSettings{"MissingGroup", Erase(kG + "/skills"), "settings.json: $.gameSettings.skills: missing field"},
        BrokenSettings{"MissingTemplateList", Erase("/templates"), "settings.json: $.templates: missing field"},
        BrokenSettings{"IntegerAsText", Set(kG + "/playerSettings/baseHealth", "100"),
                       "settings.json: $.gameSettings.playerSettings.baseHealth: expected an integer, got a string"},
        BrokenSettings{"FractionForInteger", Set(kG + "/playerSettings/gun/baseDamage", 2.5),
                       "settings.json: $.gameSettings.playerSettings.gun.baseDamage: expected an integer, got a "
                       "floating-point number"},
        BrokenSettings{"IntegerTooLarge", Set(kG + "/monster/mele/damage", 4294967296LL),
                       "settings.json: $.gameSettings.monster.mele.damage: integer out of range"},
        BrokenSettings{"NumberAsBoolean", Set(kG + "/playerSettings/speed", true),
                       "settings.json: $.gameSettings.playerSettings.speed: expected a number, got a boolean"},
        BrokenSettings{"GroupAsArray", Set(kG + "/systemSettings", nlohmann::json::array()),
                       "settings.json: $.gameSettings.systemSettings: expected an object, got an array"},
        BrokenSettings{"TemplateAsNumber", Set(kG + "/playerSettings/gun/bulletPrefab", 3),
                       "settings.json: $.gameSettings.playerSettings.gun.bulletPrefab: expected a string, got an "
                       "integer"},
        BrokenSettings{"UnknownTemplate", Set(kG + "/monster/mele/prefab", "Monsters/Melee"),
                       "settings.json: $.gameSettings.monster.mele.prefab: unknown template \"Monsters/Melee\""},
        BrokenSettings{"EmptyTemplate", Set(kG + "/monster/jumper/jumpIndicatorPrefab", ""),
                       "settings.json: $.gameSettings.monster.jumper.jumpIndicatorPrefab: must not be empty"},
        BrokenSettings{"DuplicateTemplate", Set("/templates/1", "UI/PlayerHud"),
                       "settings.json: $.templates[1]: duplicate template \"UI/PlayerHud\""},
        BrokenSettings{"EmptyTemplateList", Set("/templates", nlohmann::json::array()),
                       "settings.json: $.templates: must not be empty"},
        BrokenSettings{"UnknownField", Set(kG + "/playerSettings/sped", 6),
                       "settings.json: $.gameSettings.playerSettings.sped: unknown field"},
        BrokenSettings{"FieldInEmptyGroup", Set(kG + "/systemSettings/debug", true),
                       "settings.json: $.gameSettings.systemSettings.debug: unknown field"},
        BrokenSettings{"ZeroOxygen", Set(kG + "/oxygenTime", 0),
                       "settings.json: $.gameSettings.oxygenTime: must be greater than 0, got 0"},
        BrokenSettings{"StunChanceOver100", Set(kG + "/skills/stun/effectPercent", 120),
                       "settings.json: $.gameSettings.skills.stun.effectPercent: must be from 0 to 100, got 120"},
        BrokenSettings{"ZeroHealth", Set(kG + "/monster/jumper/baseHealth", 0),
                       "settings.json: $.gameSettings.monster.jumper.baseHealth: must be at least 1, got 0"},
        BrokenSettings{"NegativeFlySpeed", Set("/ingot/flySpeed", -1),
                       "settings.json: $.ingot.flySpeed: must be at least 0, got -1"},
        BrokenSettings{"CurveOfOneKey",
                       Set("/ingot/movementCurve", nlohmann::json::parse(R"([{"time": 0, "value": 1}])")),
                       "settings.json: $.ingot.movementCurve: needs at least 2 keys"},
        BrokenSettings{"CurveKeysOutOfOrder", Set("/ingot/movementCurveXZ/1/time", 0.0),
                       "settings.json: $.ingot.movementCurveXZ[1].time: must be later than the key before"},
        BrokenSettings{"CurveTimeAfterTheFlight", Set("/ingot/movementCurve/2/time", 1.5),
                       "settings.json: $.ingot.movementCurve[2].time: must be from 0 to 1, got 1.5"},
        BrokenSettings{"RootNotAnObject", Set("", nlohmann::json::array({1, 2})),
                       "settings.json: $: expected an object, got an array"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameSettingsTest, TextThatIsNotJsonIsRefused) {
  auto loaded = Sources::ParseSettings("{\"templates\": [", "settings.json", tw.world());
  ASSERT_FALSE(loaded.Ok());
  // The text is 15 characters long, so the parser meets its end at column 16. Only the start is
  // compared because the rest is the JSON library's own wording.
  EXPECT_TRUE(loaded.Error().starts_with("settings.json: $: not valid JSON (parse error at line 1, column 16"))
      << loaded.Error();
  EXPECT_EQ(tw.log().Lines().size(), 1u);
  EXPECT_EQ(tw.log().Lines().front().level, LogLevel::Error);
}

TEST_F(GameSettingsTest, MissingFileIsRefused) {
  testing_support::TempDir dir("settings");
  const auto file = dir.path() / "absent.json";
  auto loaded = Sources::LoadSettingsFile(file, tw.world());
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Error(), file.generic_string() + ": $: cannot read the file");
  // A folder in place of a file must give the same answer: on some systems opening a folder
  // succeeds and only reading from it fails.
  auto folder = Sources::LoadSettingsFile(dir.path(), tw.world());
  ASSERT_FALSE(folder.Ok());
  EXPECT_EQ(folder.Error(), dir.path().generic_string() + ": $: cannot read the file");
}

// Through LoadSettingsFile the message starts with the path that was passed in, with forward
// slashes on every platform. Losing a whole group gives one message for the group, not one for
// each field in it.
TEST_F(GameSettingsTest, FileErrorsNameTheFile) {
  testing_support::TempDir dir("settings");
  const auto file = dir.path() / "settings.json";
  auto doc = content_test::Apply(content_test::ReadAuthored("settings.json"), Erase(kG + "/playerSettings/gun"));
  testing_support::WriteFile(file, doc.dump(2));
  auto loaded = Sources::LoadSettingsFile(file, tw.world());
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Error(), file.generic_string() + ": $.gameSettings.playerSettings.gun: missing field");
}

}  // namespace
