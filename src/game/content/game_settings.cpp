/*
 * Builds one read-only SettingsContent from the settings JSON, or a single logged message saying
 * why it could not. Both entry points hand Read a function that yields the JSON tree, and Read
 * calls it inside its try block, so faults of file, syntax and content leave by the same route.
 * The template list is read before the game settings, because SettingsReader checks template names
 * against it. Each section has a function that reads its fields and ends with Finish, which makes
 * a misspelled or surplus key an error.
 */
#include "game/content/game_settings.h"

#include <algorithm>
#include <functional>

#include "engine/world.h"

namespace Sources {

using content::FieldError;
using content::ObjectReader;

bool TemplateCatalog::IsDeclared(std::string_view name) const {
  return std::find(_declared.begin(), _declared.end(), name) != _declared.end();
}

// A declared name is enough, even while no template is registered under it, so a name accepted
// here may still be listed by Unregistered.
bool TemplateCatalog::Knows(std::string_view name, const engine::World& world) const {
  return IsDeclared(name) || world.HasTemplate(name);
}

// Answers for the moment of the call, in declared order: SetUpGame asks after its own
// registrations, so that only the names still lacking a template remain.
std::vector<std::string> TemplateCatalog::Unregistered(const engine::World& world) const {
  std::vector<std::string> out;
  for (const auto& name : _declared)
    if (!world.HasTemplate(name)) out.push_back(name);
  return out;
}

namespace {

// Holds references only, so the catalog and the world must outlive it. The section methods take
// their ObjectReader by value, since each one reads its object to the end.
class SettingsReader {
 public:
  SettingsReader(const TemplateCatalog& catalog, const engine::World& world) : _catalog(catalog), _world(world) {}

  // Takes the reader by reference so that the key is noted in the caller's reader; in a copy the
  // note would be lost and the caller's Finish would refuse the field.
  std::string Template(ObjectReader& o, std::string_view key) const {
    std::string name = o.String(key);
    if (!_catalog.Knows(name, _world)) throw FieldError(o.FieldPath(key), "unknown template \"" + name + "\"");
    return name;
  }

  // The last argument of FloatAtLeast decides about zero: true refuses it, as for speed and
  // attackInterval, while false allows it, as for pushForce and aimDelay. Int with one bound
  // leaves the top open up to the largest int.
  GunSettings Gun(ObjectReader o) const {
    GunSettings g;
    g.bulletPrefab = Template(o, "bulletPrefab");
    g.baseDamage = o.Int("baseDamage", 1);
    g.speed = o.FloatAtLeast("speed", 0.0f, true);
    g.pushForce = o.FloatAtLeast("pushForce", 0.0f, false);
    g.attackInterval = o.FloatAtLeast("attackInterval", 0.0f, true);
    g.attackDistance = o.FloatAtLeast("attackDistance", 0.0f, true);
    g.aimDelay = o.FloatAtLeast("aimDelay", 0.0f, false);
    o.Finish();
    return g;
  }

  PlayerSettings Player(ObjectReader o) const {
    PlayerSettings p;
    p.speed = o.FloatAtLeast("speed", 0.0f, true);
    p.rotationSpeed = o.FloatAtLeast("rotationSpeed", 0.0f, true);
    // Any number in float range passes, even a negative one, but the key must be present.
    p.detectionInterval = o.Float("detectionInterval");  // kept, read by nothing
    p.detectionDistance = o.FloatAtLeast("detectionDistance", 0.0f, true);
    p.baseHealth = o.Int("baseHealth", 1);
    p.regenerationDelay = o.FloatAtLeast("regenerationDelay", 0.0f, false);
    p.rebornDelay = o.FloatAtLeast("rebornDelay", 0.0f, false);
    p.hudPrefab = Template(o, "hudPrefab");
    p.gun = Gun(o.Object("gun"));
    o.Finish();
    return p;
  }

  // Damage and speed may be 0, giving a harmless or motionless monster, but health starts at 1 and
  // both intervals must be above 0.
  MeleMonsterSettings Mele(ObjectReader o) const {
    MeleMonsterSettings m;
    m.prefab = Template(o, "prefab");
    m.damage = o.Int("damage", 0);
    m.speed = o.FloatAtLeast("speed", 0.0f, false);
    m.detectionInterval = o.FloatAtLeast("detectionInterval", 0.0f, true);
    m.attackDistance = o.FloatAtLeast("attackDistance", 0.0f, true);
    m.attackInterval = o.FloatAtLeast("attackInterval", 0.0f, true);
    m.baseHealth = o.Int("baseHealth", 1);
    o.Finish();
    return m;
  }

  // An explosion may last 0 but must have a radius above 0.
  RangeMonsterSettings Range(ObjectReader o) const {
    RangeMonsterSettings r;
    r.prefab = Template(o, "prefab");
    r.explosionPrefab = Template(o, "explosionPrefab");
    r.speed = o.FloatAtLeast("speed", 0.0f, false);
    r.detectionInterval = o.FloatAtLeast("detectionInterval", 0.0f, true);
    r.attackDistance = o.FloatAtLeast("attackDistance", 0.0f, true);
    r.attackInterval = o.FloatAtLeast("attackInterval", 0.0f, true);
    r.baseHealth = o.Int("baseHealth", 1);
    r.damage = o.Int("damage", 0);
    r.explosionDuration = o.FloatAtLeast("explosionDuration", 0.0f, false);
    r.explosionRadius = o.FloatAtLeast("explosionRadius", 0.0f, true);
    o.Finish();
    return r;
  }

  JumperMonsterSettings Jumper(ObjectReader o) const {
    JumperMonsterSettings j;
    j.prefab = Template(o, "prefab");
    j.jumpIndicatorPrefab = Template(o, "jumpIndicatorPrefab");
    j.damage = o.Int("damage", 0);
    j.speed = o.FloatAtLeast("speed", 0.0f, false);
    j.detectionInterval = o.FloatAtLeast("detectionInterval", 0.0f, true);
    j.attackInterval = o.FloatAtLeast("attackInterval", 0.0f, true);
    j.attackDistance = o.FloatAtLeast("attackDistance", 0.0f, true);
    j.baseHealth = o.Int("baseHealth", 1);
    o.Finish();
    return j;
  }

  // A fault in a nested group carries the full path, such as $.gameSettings.monster.mele.damage,
  // because Object extends the path of its parent.
  MonsterSettings Monster(ObjectReader o) const {
    MonsterSettings m;
    m.detectOnlyPlayerDistance = o.FloatAtLeast("detectOnlyPlayerDistance", 0.0f, false);
    m.mele = Mele(o.Object("mele"));
    m.range = Range(o.Object("range"));
    m.jumper = Jumper(o.Object("jumper"));
    o.Finish();
    return m;
  }

  SkillSettings Skills(ObjectReader o) const {
    SkillSettings s;
    {
      ObjectReader f = o.Object("flame");
      // A zero interval would burn on every frame.
      s.flame.damageInterval = f.FloatAtLeast("damageInterval", 0.0f, true);
      s.flame.effectDuration = f.FloatAtLeast("effectDuration", 0.0f, false);
      f.Finish();
    }
    {
      ObjectReader t = o.Object("stun");
      s.stun.effectDuration = t.FloatAtLeast("effectDuration", 0.0f, false);
      // Both ends are valid. Against a roll of 0..99, 0 never stuns, 50 stuns on the rolls 0 to
      // 49, and 100 stuns on every roll.
      s.stun.effectPercent = t.FloatIn("effectPercent", 0.0f, 100.0f);
      t.Finish();
    }
    o.Finish();
    return s;
  }

  GameSettings Game(ObjectReader o) const {
    GameSettings g;
    // The oxygen bar's fill divides by it.
    g.oxygenTime = o.FloatAtLeast("oxygenTime", 0.0f, true);
    g.playerSettings = Player(o.Object("playerSettings"));
    g.monster = Monster(o.Object("monster"));
    g.skills = Skills(o.Object("skills"));
    // The object must be present and empty: nothing is read from it, so Finish refuses whatever
    // key it holds.
    o.Object("systemSettings").Finish();
    o.Finish();
    return g;
  }

 private:
  const TemplateCatalog& _catalog;
  const engine::World& _world;
};

// At least two keys, times from 0 to 1 in increasing order.
engine::AnimationCurve Curve(ObjectReader& o, std::string_view key) {
  // An empty list already fails here; the check below is left to catch a list of one key.
  content::ArrayReader list = o.Array(key, false);
  if (list.Size() < 2) throw FieldError(o.FieldPath(key), "needs at least 2 keys");
  engine::AnimationCurve curve;
  // Lies below the lowest time allowed, so a first key at 0 passes the order check.
  float last = -1.0f;
  for (size_t i = 0; i < list.Size(); ++i) {
    ObjectReader k = list.Object(i);
    const float time = k.FloatIn("time", 0.0f, 1.0f);
    // Equal times are refused too: for 0, 0.5, 0.5 the third key fails. The first key need not be
    // at 0, nor the last at 1.
    if (time <= last) throw FieldError(k.FieldPath("time"), "must be later than the key before");
    // The value is not limited to 0..1; only the time is.
    curve.AddKey(time, k.Float("value"));
    k.Finish();
    last = time;
  }
  return curve;
}

// Needs no SettingsReader, as it holds no template names. All three fields are required, so a
// successful load replaces every default in IngotSettings.
IngotSettings Ingot(ObjectReader o) {
  IngotSettings s;
  s.flySpeed = o.FloatAtLeast("flySpeed", 0.0f, false);
  s.movementCurve = Curve(o, "movementCurve");
  s.movementCurveXZ = Curve(o, "movementCurveXZ");
  o.Finish();
  return s;
}

// Takes the root by reference so that "templates" counts as read when Read calls root.Finish.
TemplateCatalog ReadTemplates(ObjectReader& root) {
  content::ArrayReader list = root.Array("templates", false);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.Size(); ++i) {
    std::string name = list.String(i);
    // Names are compared exactly, so two that differ only in case both stay. The error points at
    // the later of two equal entries.
    if (std::find(names.begin(), names.end(), name) != names.end())
      throw FieldError(list.ItemPath(i), "duplicate template \"" + name + "\"");
    names.push_back(std::move(name));
  }
  return TemplateCatalog(std::move(names));
}

Loaded<std::shared_ptr<const SettingsContent>> Read(const std::function<nlohmann::json()>& parse,
                                                    std::string_view label, engine::World& world) {
  try {
    // The tree has to live as long as root and the readers made from it, which only point into it.
    const nlohmann::json json = parse();
    ObjectReader root(json, "$");
    auto out = std::make_shared<SettingsContent>();
    // Must come before the next line: SettingsReader keeps a reference to this catalog, and with
    // an empty one only templates already registered in the world would be accepted.
    out->templates = ReadTemplates(root);
    out->gameSettings = SettingsReader(out->templates, world).Game(root.Object("gameSettings"));
    out->ingot = Ingot(root.Object("ingot"));
    root.Finish();
    // The pointer becomes one to const here, so holders share the content and cannot change it
    // through that pointer.
    return Loaded<std::shared_ptr<const SettingsContent>>::Success(std::move(out));
  } catch (const FieldError& e) {
    // Gives, for example, "settings.json: $.gameSettings.playerSettings.baseHealth: must be at
    // least 1, got 0". Only FieldError is caught; other exceptions pass to the caller.
    std::string message = content::FormatError(label, e.path, e.what());
    // Logged before the message is moved into the result. Callers get the same text and need not
    // log it again.
    world.Log().Error(message);
    return Loaded<std::shared_ptr<const SettingsContent>>::Failure(std::move(message));
  }
}

}  // namespace

Loaded<std::shared_ptr<const SettingsContent>> LoadSettingsFile(const std::filesystem::path& file,
                                                                engine::World& world) {
  // The lambda and the label refer to objects that live only until this call ends, which is enough
  // because Read runs the lambda at once and stores neither.
  return Read([&] { return content::ReadJsonFile(file); }, file.generic_string(), world);
}

Loaded<std::shared_ptr<const SettingsContent>> ParseSettings(std::string_view text, std::string_view label,
                                                             engine::World& world) {
  return Read([&] { return content::ParseJson(text); }, label, world);
}

}  // namespace Sources
