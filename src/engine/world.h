#pragma once
// One World is one peer: its scenes, objects, clocks, random source, preferences, log and the systems
// that later layers attach (physics, navigation, session runner). Several worlds live in one process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/time.h"

namespace engine {

class PreferenceStore;
class Random;
class Platform;
class Tweens;
class PhysicsScene;
class Navigation;

struct WorldOptions {
  // Names the peer; the logger carries it.
  std::string name = "orebound";
  // Null: the system's steady clock.
  std::shared_ptr<ClockSource> clock;
  // Unset: seeded from the system's entropy.
  std::optional<uint64_t> seed;
  // Empty: preferences kept in memory only.
  std::filesystem::path prefsFile;
  // Empty: the device identifier is kept in memory only.
  std::filesystem::path profileDir;
  LogOptions log{};
};

// Points in the frame where systems of later layers run (see World::Step).
enum class FramePhase {
  RunnerUpdate,  // step 4: session runner receive, ticks, send
  FixedStep,     // step 5: once per fixed step, after OnPhysicsStep and the physics scenes' simulation
  Render,        // step 10
  EndOfFrame,    // after deferred destruction
};

using HookId = uint64_t;

namespace detail {
size_t NextStaticTypeId();
template <class T>
size_t StaticTypeId() {
  static const size_t id = NextStaticTypeId();
  return id;
}
}  // namespace detail

// Assembles a copy of a named template under `root`.
using TemplateBuilder = std::function<void(SceneObject& root, World& world)>;

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world being stepped or set by a WorldScope. Fatal when there is none.
  static World& Current();
  static World* CurrentOrNull();

  const std::string& Name() const { return _name; }
  engine::Time& Time() { return _time; }
  const engine::Time& Time() const { return _time; }
  engine::Log& Log() { return *_log; }
  engine::Random& Random() { return *_random; }
  PreferenceStore& Prefs() { return *_prefs; }
  engine::Platform& Platform() { return *_platform; }
  SceneManager& Scenes() { return *_scenes; }
  engine::Tweens& Tweens() { return *_tweens; }
  // The default physics scene, made on first use. Colliders and rigid bodies join it unless they
  // name another scene of this world.
  PhysicsScene& Physics();
  // A further physics scene, stepped with the default one; it lives as long as the world.
  PhysicsScene& CreatePhysicsScene(std::string name);
  // PhysicsScene::ForgetHistory for every scene.
  void ForgetPhysicsHistory();
  // The navigation service: every navmesh added to this world, queried as one.
  engine::Navigation& Navigation();

  // One frame: advance the clocks by `dt` real seconds (a manual clock is moved by it; the steady
  // clock is measured when dt < 0) and run the fixed frame order.
  void Step(double dt = -1.0);
  // Steps frames of `dt` until `seconds` of game time have passed (at least one frame).
  void StepFor(double seconds, double dt);
  uint64_t Frame() const { return _time.FrameCount(); }

  // Per-world static slot: created with its defaults on first use, destroyed with the world.
  template <class T>
  T& Statics() {
    const size_t id = detail::StaticTypeId<T>();
    if (id >= _statics.size()) _statics.resize(id + 1);
    auto& slot = _statics[id];
    if (!slot) {
      slot = std::make_unique<StaticsHolder<T>>();
      _staticsOrder.push_back(id);
    }
    return static_cast<StaticsHolder<T>*>(slot.get())->value;
  }

  // --- Objects
  // A new root object in the target scene (or under `parent`).
  SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
  // Builds an object with `build` before any of its components gets a lifecycle call.
  SceneObject& Construct(std::string name, SceneObject* parent, const std::function<void(SceneObject&)>& build);

  void RegisterTemplate(std::string name, TemplateBuilder builder);
  bool HasTemplate(std::string_view name) const;
  // The names of the registered templates, sorted.
  std::vector<std::string> TemplateNames() const;
  // A copy of a registered template; null (with an error logged) when the name is unknown.
  SceneObject* CreateFrom(std::string_view templateName, SceneObject* parent = nullptr);
  SceneObject* CreateFrom(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                          SceneObject* parent = nullptr);

  // Destroys at the end of this frame, or after `delay` seconds of game time.
  void Destroy(SceneObject* object, float delay = 0.0f);
  void Destroy(Component* component);
  // Moves a root object (or the root of `object`) to the persistent scene, which survives loads.
  void KeepAcrossLoads(SceneObject* object);

  // --- Lookups (hierarchy order: scenes in load order, roots in order, depth first)
  template <class T>
  T* FindFirst(bool includeInactive = false) const {
    T* found = nullptr;
    VisitObjects(includeInactive, [&](SceneObject& o) {
      found = o.Get<T>();
      return found != nullptr;
    });
    return found;
  }
  template <class T>
  std::vector<T*> FindAll(bool includeInactive = false) const {
    std::vector<T*> out;
    VisitObjects(includeInactive, [&](SceneObject& o) {
      for (T* t : o.GetAll<T>()) out.push_back(t);
      return false;
    });
    return out;
  }
  // "/Root/Child" is anchored at a scene root; "Name" or "Parent/Child" matches anywhere.
  SceneObject* FindByPath(std::string_view path, bool includeInactive = false) const;
  SceneObject* FindByName(std::string_view name, bool includeInactive = false) const { return FindByPath(name, includeInactive); }
  SceneObject* FindWithTag(std::string_view tag) const;
  std::vector<SceneObject*> FindAllWithTag(std::string_view tag) const;
  // Calls `visit` on each object in hierarchy order until it returns true.
  void VisitObjects(bool includeInactive, const std::function<bool(SceneObject&)>& visit) const;
  size_t ObjectCount() const { return _objects.size(); }

  // --- Routines and delayed calls
  // A routine without an owner: runs until it ends or the world is destroyed.
  RoutineHandle StartRoutine(Routine routine);
  RoutineHandle StartRoutine(Routine routine, Component* owner);
  void StopRoutines(Component* owner);
  size_t PendingRoutineCount() const { return _waits.size(); }

  // --- Systems of later layers
  HookId AddFrameHook(FramePhase phase, std::function<void()> hook);
  void RemoveFrameHook(HookId id);

  // Internals used by the engine's own classes.
  void Suspend(detail::Wait wait);
  void QueueContinuation(std::function<void()> fn);
  void ScheduleCall(Component* owner, detail::MemberKey key, std::function<void()> fn, float seconds);
  void CancelCalls(Component* owner, detail::MemberKey key, bool matchKey);
  bool IsCallPending(const Component* owner, detail::MemberKey key) const;
  bool IsStepping() const { return _stepping; }
  bool IsShuttingDown() const { return _shuttingDown; }
  // Bumped by every transform change; see Transform::ChangedAt.
  uint64_t TransformVersion() const { return _transformVersion; }
  // Game seconds carried towards the next fixed step; a replay sets the recorded one so its fixed
  // steps fall on the same frames.
  double PhysicsAccumulator() const { return _physicsAccumulator; }
  void SetPhysicsAccumulator(double seconds) { _physicsAccumulator = seconds; }
  // Puts the clocks at the game time and real time given, as of this frame; routines and delayed
  // calls waiting on them keep the time they have left.
  void ShiftClock(double gameTime, double frameRealTime);
  // Makes this frame's unscaled time `seconds` from here on (game time stays where it is); a replay
  // gives the frame it enters play at the recorded one.
  void SetFrameDelta(double seconds) { _time.SetFrameDelta(seconds); }

 private:
  friend class SceneObject;
  friend class Component;
  friend class Transform;
  friend class SceneManager;
  friend class WorldScope;

  struct StaticsBase {
    virtual ~StaticsBase() = default;
  };
  template <class T>
  struct StaticsHolder final : StaticsBase {
    T value{};
  };
  struct DelayedCall {
    Ref<Component> owner;
    Component* ownerRaw;
    detail::MemberKey key;
    std::function<void()> fn;
    double due;
    uint64_t order;
  };
  struct DelayedDestroy {
    Ref<SceneObject> object;
    double due;
  };
  struct Hook {
    HookId id;
    FramePhase phase;
    std::function<void()> fn;
  };
  struct ConstructionScope {
    World& world;
    explicit ConstructionScope(World& w) : world(w) { ++world._constructing; }
    ~ConstructionScope();
  };

  // Lifecycle plumbing.
  void Register(Component& c);
  void Unregister(Component& c);
  void Awaken(SceneObject& root);
  void ActivateTree(SceneObject& o, bool parentActive);
  void ComponentBecameLive(Component& c);
  void ComponentBecameDead(Component& c);
  void QueueStart(Component& c);
  void FlushStarts();
  void AddRoot(Scene& scene, SceneObject& o, int index = -1);
  void RemoveRoot(SceneObject& o);
  void SetSceneRecursive(SceneObject& o, Scene* scene);
  void DestroyNow(SceneObject& o);
  void DestroyObjects(std::span<SceneObject* const> roots);
  // OnDisabled (if enabled) then OnDestroyed (if created), once each; marks it as going.
  void RetireComponent(Component& c);
  void DestroyComponentNow(Component& c);
  void DestroySceneObjects(Scene& scene);
  void RunDestroys();
  void RunWaits();
  void RunDelayedCalls();
  void RunHooks(FramePhase phase);
  template <class Fn>
  void RunList(std::vector<Component*>& list, Fn&& call);
  void CompactLists();

  std::string _name;
  engine::Time _time;
  std::unique_ptr<engine::Log> _log;
  std::unique_ptr<engine::Random> _random;
  std::unique_ptr<PreferenceStore> _prefs;
  std::unique_ptr<engine::Platform> _platform;
  std::unique_ptr<engine::Tweens> _tweens;
  std::unique_ptr<SceneManager> _scenes;
  std::vector<std::unique_ptr<PhysicsScene>> _physicsScenes;
  std::unique_ptr<engine::Navigation> _navigation;
  uint64_t _transformVersion = 0;

  std::vector<std::unique_ptr<SceneObject>> _objects;
  std::vector<Component*> _updateList;
  std::vector<Component*> _lateUpdateList;
  std::vector<Component*> _physicsList;
  size_t _listHoles = 0;
  std::vector<Component*> _startQueue;
  std::vector<Ref<SceneObject>> _destroyRefs;
  std::vector<Ref<Component>> _componentDestroyQueue;
  std::vector<DelayedDestroy> _delayedDestroys;
  int _constructing = 0;
  std::vector<SceneObject*> _constructed;

  std::vector<detail::Wait> _waits;
  std::vector<std::function<void()>> _continuations;
  std::vector<DelayedCall> _calls;
  std::vector<DelayedCall> _runningCalls;
  std::vector<detail::Wait>* _inFlight = nullptr;
  detail::PromiseBase* _running = nullptr;
  uint64_t _callOrder = 0;

  std::map<std::string, TemplateBuilder, std::less<>> _templates;
  std::vector<Hook> _hooks;
  HookId _nextHook = 1;

  std::vector<std::unique_ptr<StaticsBase>> _statics;
  std::vector<size_t> _staticsOrder;

  double _physicsAccumulator = 0.0;
  bool _stepping = false;
  bool _shuttingDown = false;
};

// Makes a world current for the scope (a test calling into one peer between steps, for example).
class WorldScope {
 public:
  explicit WorldScope(World& world);
  ~WorldScope();
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  World* _previous;
};

}  // namespace engine
