#pragma once
// The tuning asset of a match, as authored in content/settings.json. Template fields hold the name a
// template is registered under (world.CreateFrom(name)). Groups carry no tuning defaults of their own:
// every value comes from the file.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/animation_curve.h"
#include "game/content/content_json.h"

namespace engine {
class World;
}

namespace Sources {

struct GunSettings {
  std::string bulletPrefab;
  int baseDamage{};
  float speed{};
  float pushForce{};
  float attackInterval{};
  float attackDistance{};
  float aimDelay{};
};

struct PlayerSettings {
  float speed{};
  float rotationSpeed{};
  float detectionInterval{};
  float detectionDistance{};
  int baseHealth{};
  float regenerationDelay{};
  float rebornDelay{};
  std::string hudPrefab;
  GunSettings gun;
};

struct MeleMonsterSettings {
  std::string prefab;
  int damage{};
  float speed{};
  float detectionInterval{};
  float attackDistance{};
  float attackInterval{};
  int baseHealth{};
};

struct RangeMonsterSettings {
  std::string prefab;
  std::string explosionPrefab;
  float speed{};
  float detectionInterval{};
  float attackDistance{};
  float attackInterval{};
  int baseHealth{};
  int damage{};
  float explosionDuration{};
  float explosionRadius{};
};

struct JumperMonsterSettings {
  std::string prefab;
  std::string jumpIndicatorPrefab;
  int damage{};
  float speed{};
  float detectionInterval{};
  float attackInterval{};
  float attackDistance{};
  int baseHealth{};
};

struct MonsterSettings {
  float detectOnlyPlayerDistance{};
  MeleMonsterSettings mele;
  RangeMonsterSettings range;
  JumperMonsterSettings jumper;
};

struct FlameSkillSettings {
  float damageInterval{};
  float effectDuration{};
};

struct StunSkillSettings {
  float effectDuration{};
  // Percent 0..100: a hit stuns when this is greater than a roll of 0..99.
  float effectPercent{};
};

struct SkillSettings {
  FlameSkillSettings flame;
  StunSkillSettings stun;
};

struct SystemSettings {};

struct GameSettings {
  float oxygenTime{};
  PlayerSettings playerSettings;
  MonsterSettings monster;
  SkillSettings skills;
  SystemSettings systemSettings;
};

// The template names content may refer to: the ones settings.json declares (registered by the game
// when it starts) and any template already registered in the world.
class TemplateCatalog {
 public:
  TemplateCatalog() = default;
  explicit TemplateCatalog(std::vector<std::string> declared) : _declared(std::move(declared)) {}

  const std::vector<std::string>& Declared() const { return _declared; }
  bool IsDeclared(std::string_view name) const;
  bool Knows(std::string_view name, const engine::World& world) const;
  // Declared names that no template is registered under yet.
  std::vector<std::string> Unregistered(const engine::World& world) const;

 private:
  std::vector<std::string> _declared;
};

// The ingot's throw and flight; the "Ingot" template is made with them.
struct IngotSettings {
  // Strength of the throw out of the vein.
  float flySpeed = 20.0f;
  // How much of the remaining way each frame of the flight covers, over the flight's progress 0..1:
  // vertically and horizontally.
  engine::AnimationCurve movementCurve{{0.0f, 0.3f}, {0.5f, 0.7f}, {1.0f, 1.0f}};
  engine::AnimationCurve movementCurveXZ{{0.0f, 0.0f}, {0.6f, 0.5f}, {1.0f, 1.0f}};
};

// Everything settings.json holds.
struct SettingsContent {
  TemplateCatalog templates;
  GameSettings gameSettings;
  IngotSettings ingot;
};

// Reads and validates settings.json. On failure nothing is returned but the one message, which is
// also logged at error level in the world's log.
Loaded<std::shared_ptr<const SettingsContent>> LoadSettingsFile(const std::filesystem::path& file,
                                                                engine::World& world);
// The same from text; `label` names the file in the message.
Loaded<std::shared_ptr<const SettingsContent>> ParseSettings(std::string_view text, std::string_view label,
                                                             engine::World& world);

}  // namespace Sources
