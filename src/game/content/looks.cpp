/*
 * Holds each world's named looks for meshes, lines and bursts, and copies them onto views.
 * LoadLooksFile parses the JSON into a local LooksStatics and moves it into the world's statics
 * once the whole file has been read. AddLook, ApplyMeshLook and LookColor then look names up
 * there. Views receive copies, so a later load leaves views that already exist as they were. Load
 * the file before adding views, or they stay plain white.
 */
#include "game/content/looks.h"

#include <map>
#include <set>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/content/content_json.h"

namespace Sources {
namespace {

// The offset may be left out of the file and then stays zero; shape, size and colour are read
// without a Has check.
struct MeshLook {
  engine::MeshShape shape = engine::MeshShape::Box;
  engine::Vector3 size{1.0f, 1.0f, 1.0f};
  engine::Vector3 offset{0.0f, 0.0f, 0.0f};
  engine::Color color;
};
// A line look may omit radius or length, which then stay 1; width and colour are always read.
struct LineLook {
  engine::LineView::Figure figure = engine::LineView::Figure::Ring;
  float radius = 1.0f, length = 1.0f, width = 0.1f;
  engine::Color color;
};
struct BurstLook {
  int count = 16;
  float radius = 1.0f, duration = 0.5f;
  engine::Color color;
};

// One per world. The transparent std::less<> lets find() take a string_view without building a
// string. `reported` holds "kind:name" keys such as "mesh:Ingot", so a name missing as a mesh and
// as a line is logged once for each.
struct LooksStatics {
  std::map<std::string, MeshLook, std::less<>> meshes;
  std::map<std::string, LineLook, std::less<>> lines;
  std::map<std::string, BurstLook, std::less<>> bursts;
  std::set<std::string, std::less<>> reported;
};

// AddLook selects the overload by view type. A field added to a look struct must be copied here
// too, or the value from the file never reaches the view.
void CopyLook(engine::MeshView& to, const MeshLook& from) {
  to.shape = from.shape;
  to.size = from.size;
  to.offset = from.offset;
  to.color = from.color;
}
void CopyLook(engine::LineView& to, const LineLook& from) {
  to.figure = from.figure;
  to.radius = from.radius;
  to.length = from.length;
  to.width = from.width;
  to.color = from.color;
}
void CopyLook(engine::ParticleBurst& to, const BurstLook& from) {
  to.count = from.count;
  to.radius = from.radius;
  to.duration = from.duration;
  to.color = from.color;
}

// "#rrggbb" or "#rrggbbaa".
engine::Color ReadColor(content::ObjectReader& o, std::string_view key) {
  const std::string text = o.String(key);
  // Turns the two hex digits at `at` into 0..1: "80" is 8 * 16 + 0 = 128, and 128 / 255 is about
  // 0.502. Any other character throws with the field's path.
  auto hex = [&](size_t at) {
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw content::FieldError(o.FieldPath(key), "not a colour \"#rrggbb\" or \"#rrggbbaa\"");
    };
    return static_cast<float>(digit(text[at]) * 16 + digit(text[at + 1])) / 255.0f;
  };
  // Must run before hex(), which indexes the text without checking its length.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
    throw content::FieldError(o.FieldPath(key), "not a colour \"#rrggbb\" or \"#rrggbbaa\"");
  // "#ff8000" gives 1, 0.502, 0 and, having no fourth pair, alpha 1.
  return {hex(1), hex(3), hex(5), text.size() == 9 ? hex(7) : 1.0f};
}

// Throws FieldError at the first fault and may leave `out` partly filled, so callers should pass a
// scratch object. Names must be unique within one list, but a mesh, a line and a burst may share
// one.
void ReadLooks(const nlohmann::json& json, LooksStatics& out) {
  content::ObjectReader root(json, "$");
  static const nlohmann::json kNone = nlohmann::json::array();
  // A missing list reads as an empty one. kNone is static so that a reader referring to it stays
  // valid after the lambda returns.
  auto list = [&](std::string_view key) {
    return root.Has(key) ? root.Array(key, true) : content::ArrayReader(kNone, root.FieldPath(key));
  };
  content::ArrayReader meshes = list("meshes");
  for (size_t i = 0; i < meshes.Size(); ++i) {
    content::ObjectReader o = meshes.Object(i);
    MeshLook v;
    const std::string name = o.String("name");
    // The chosen name's position is cast straight to the enum, so this list must keep the order of
    // engine::MeshShape. The figure names below depend on LineView::Figure in the same way.
    v.shape = static_cast<engine::MeshShape>(o.Choice("shape", {"Box", "Capsule", "Cylinder", "Sphere", "Disc"}));
    v.size = o.Vec3("size");
    if (o.Has("offset")) v.offset = o.Vec3("offset");
    v.color = ReadColor(o, "color");
    o.Finish();
    if (!out.meshes.emplace(name, v).second) throw content::FieldError(o.Path(), "a second look \"" + name + "\"");
  }
  content::ArrayReader lines = list("lines");
  for (size_t i = 0; i < lines.Size(); ++i) {
    content::ObjectReader o = lines.Object(i);
    LineLook v;
    const std::string name = o.String("name");
    v.figure = static_cast<engine::LineView::Figure>(o.Choice("figure", {"Ring", "Arrow"}));
    if (o.Has("radius")) v.radius = o.FloatAtLeast("radius", 0.0f, true);
    if (o.Has("length")) v.length = o.FloatAtLeast("length", 0.0f, true);
    v.width = o.FloatAtLeast("width", 0.0f, true);
    v.color = ReadColor(o, "color");
    o.Finish();
    if (!out.lines.emplace(name, v).second) throw content::FieldError(o.Path(), "a second look \"" + name + "\"");
  }
  content::ArrayReader bursts = list("bursts");
  for (size_t i = 0; i < bursts.Size(); ++i) {
    content::ObjectReader o = bursts.Object(i);
    BurstLook v;
    const std::string name = o.String("name");
    v.count = o.Int("count", 1, 512);
    v.radius = o.FloatAtLeast("radius", 0.0f, true);
    v.duration = o.FloatAtLeast("duration", 0.0f, true);
    v.color = ReadColor(o, "color");
    o.Finish();
    if (!out.bursts.emplace(name, v).second) throw content::FieldError(o.Path(), "a second look \"" + name + "\"");
  }
  root.Finish();
}

// `pick` must return a reference to the map: it is called twice, and the iterator from one call is
// compared with end() from the other. The view is added whether or not the look exists, and
// carries the requested name either way.
template <class View, class Pick>
View& AddLook(engine::SceneObject& object, std::string_view look, const Pick& pick, std::string_view kind) {
  engine::World& world = object.GetWorld();
  LooksStatics& looks = world.Statics<LooksStatics>();
  View& view = object.AddComponent<View>();
  auto it = pick(looks).find(look);
  if (it != pick(looks).end()) {
    view.look = std::string(look);
    CopyLook(view, it->second);
  } else {
    view.look = std::string(look);
    // emplace reports true just for the first insertion of the key, which limits the log to one
    // warning per name and kind.
    if (looks.reported.emplace(std::string(kind) + ":" + std::string(look)).second)
      world.Log().Warning("No {} look \"{}\"; drawing it plain white", kind, look);
  }
  return view;
}

}  // namespace

bool LoadLooksFile(engine::World& world, const std::filesystem::path& file, std::string& error) {
  // Filled apart from the live looks, so a FieldError halfway through leaves the world with the
  // looks it had.
  LooksStatics loaded;
  try {
    ReadLooks(content::ReadJsonFile(file), loaded);
  } catch (const content::FieldError& e) {
    error = content::FormatError(file.string(), e.path, e.what());
    world.Log().Error("{}", error);
    return false;
  }
  // Replaces the whole record, including `reported`, so a name still missing after a reload is
  // logged again.
  world.Statics<LooksStatics>() = std::move(loaded);
  return true;
}

engine::MeshView& AddMeshLook(engine::SceneObject& object, std::string_view look) {
  return AddLook<engine::MeshView>(
      object, look, [](LooksStatics & l) -> auto& { return l.meshes; }, "mesh");
}
engine::LineView& AddLineLook(engine::SceneObject& object, std::string_view look) {
  return AddLook<engine::LineView>(
      object, look, [](LooksStatics & l) -> auto& { return l.lines; }, "line");
}
engine::ParticleBurst& AddBurstLook(engine::SceneObject& object, std::string_view look) {
  return AddLook<engine::ParticleBurst>(
      object, look, [](LooksStatics & l) -> auto& { return l.bursts; }, "burst");
}

// The duration is read once, here; changing it later does not move the removal. Without a burst
// component the delay is 0.
void OneShotBurst::OnStart() {
  auto* burst = Get<engine::ParticleBurst>();
  if (burst) burst->Play();
  GetWorld().Destroy(&Owner(), burst ? burst->duration : 0.0f);
}

// The lambda captures the pointer, not the text, so `name` must outlive the template, as a string
// literal does.
void RegisterBurstEffectTemplate(engine::World& world, const char* name) {
  world.RegisterTemplate(name, [name](engine::SceneObject& root, engine::World&) {
    AddBurstLook(root, name);
    root.AddComponent<OneShotBurst>();
  });
}

bool ApplyMeshLook(engine::MeshView& view, std::string_view look) {
  engine::World& world = view.GetWorld();
  LooksStatics& l = world.Statics<LooksStatics>();
  view.look = std::string(look);
  auto it = l.meshes.find(look);
  if (it == l.meshes.end()) {
    // Uses the same "mesh:" key as AddLook, so a name already reported there is not logged again
    // here.
    if (l.reported.emplace("mesh:" + std::string(look)).second)
      world.Log().Warning("No mesh look \"{}\"; keeping the view as it is", look);
    return false;
  }
  CopyLook(view, it->second);
  return true;
}

// When kinds share a name, the mesh colour wins, then the line, then the burst. The cast is there
// to reach Statics from a const world; the looks are only read, and an unknown name is not logged.
engine::Color LookColor(const engine::World& world, std::string_view look) {
  const LooksStatics& l = const_cast<engine::World&>(world).Statics<LooksStatics>();
  if (auto it = l.meshes.find(look); it != l.meshes.end()) return it->second.color;
  if (auto it = l.lines.find(look); it != l.lines.end()) return it->second.color;
  if (auto it = l.bursts.find(look); it != l.bursts.end()) return it->second.color;
  return engine::Color::White();
}

}  // namespace Sources
