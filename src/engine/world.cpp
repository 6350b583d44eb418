/*
 * Drives one simulated world from construction to teardown, with its scene objects, their
 * components, coroutines, delayed calls and services. Objects enter through CreateObject or
 * Construct, become live through Awaken and ActivateTree, get their per-frame calls from the lists
 * that Step walks, and leave through a two-stage destroy that marks them first and frees them near
 * the end of the frame. User callbacks may change almost any of this state, so queues are moved
 * into locals before they run, and lists are walked by index with the flags checked just before a
 * call. A thread-local pointer names the current world; Step, the constructor and the destructor
 * set it through WorldScope.
 */
#include "engine/world.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/navigation/navigation.h"
#include "engine/physics/physics_scene.h"
#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/random.h"
#include "engine/tweens.h"

namespace engine {

namespace {
thread_local World* g_current = nullptr;
// Shared by all worlds, so a type has the same id in each of them and that id can index any
// world's _statics. It is atomic because worlds on different threads may meet new types at the
// same moment.
std::atomic<size_t> g_nextStaticId{0};

// Drops empty parts, so "/Root//Child/" gives "Root" and "Child". The results are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    // With no slash left, the count is npos and substr takes the whole remainder.
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return parts;
}
// Adds a parent before its descendants, recursing once per level of the hierarchy.
void CollectTree(SceneObject& o, std::vector<SceneObject*>& out) {
  out.push_back(&o);
  for (Transform* child : o.transform.Children()) CollectTree(child->Owner(), out);
}
}  // namespace

size_t detail::NextStaticTypeId() { return g_nextStaticId.fetch_add(1); }

World& World::Current() {
  if (!g_current) {
    std::fputs("engine: no current world (step one, or open a WorldScope)\n", stderr);
    std::abort();
  }
  return *g_current;
}

World* World::CurrentOrNull() { return g_current; }

// Scopes nest: the destructor puts the earlier world back, so a callback of one world can step
// another and still find its own current afterwards. Close them in reverse order, on the thread
// that opened them.
WorldScope::WorldScope(World& world) : _previous(g_current) { g_current = &world; }
WorldScope::~WorldScope() { g_current = _previous; }

World::World(WorldOptions options) : _name(options.name), _time(options.clock) {
  WorldScope scope(*this);
  options.log.name = _name;
  // The log comes before the other services because the preference store and platform are handed a
  // reference to it.
  _log = std::make_unique<engine::Log>(options.log);
  _random = options.seed ? std::make_unique<engine::Random>(*options.seed) : std::make_unique<engine::Random>();
  _prefs = std::make_unique<PreferenceStore>(options.prefsFile, *_log);
  _platform = std::make_unique<engine::Platform>(options.profileDir, *_log);
  _tweens = std::make_unique<engine::Tweens>(*this);
  _scenes = std::make_unique<SceneManager>(*this);
}

World::~World() {
  WorldScope scope(*this);
  // From here Destroy acts at once instead of queueing, since no later frame would empty the
  // queues.
  _shuttingDown = true;
  // Objects first, with their OnDisabled/OnDestroyed calls, while every service still exists.
  _scenes->DestroyAll();
  while (!_objects.empty()) DestroyNow(*_objects.back());
  // Then every suspended coroutine; their frames may hold handles but never run again.
  auto waits = std::move(_waits);
  _waits.clear();
  // Destroying a frame runs the destructors of its locals, which may reach back into the world, so
  // the loop walks the local list and not _waits.
  for (auto& w : waits) w.handle.destroy();
  _continuations.clear();
  _calls.clear();
  _hooks.clear();
  // Reverse order of first use, so a slot made later goes before the ones that already existed
  // when it was built.
  for (auto it = _staticsOrder.rbegin(); it != _staticsOrder.rend(); ++it) _statics[*it].reset();
  _statics.clear();
  // The log is not reset here. It goes with the members after this body, and so outlives the
  // services that hold a reference to it.
  _tweens.reset();
  _navigation.reset();
  _physicsScenes.clear();
  _scenes.reset();
  _platform.reset();
  _prefs.reset();
  _random.reset();
}

PhysicsScene& World::Physics() {
  if (_physicsScenes.empty()) _physicsScenes.push_back(std::make_unique<PhysicsScene>(*this, "Default"));
  return *_physicsScenes.front();
}

PhysicsScene& World::CreatePhysicsScene(std::string name) {
  // Makes sure the default scene takes slot 0, which Physics() returns; otherwise the first named
  // scene would become the default.
  Physics();
  _physicsScenes.push_back(std::make_unique<PhysicsScene>(*this, std::move(name)));
  return *_physicsScenes.back();
}

void World::ForgetPhysicsHistory() {
  for (auto& scene : _physicsScenes) scene->ForgetHistory();
}

engine::Navigation& World::Navigation() {
  if (!_navigation) _navigation = std::make_unique<engine::Navigation>(*_log);
  return *_navigation;
}

// ---------------------------------------------------------------------------------------------
// The frame

void World::Step(double dt) {
  WorldScope scope(*this);
  _stepping = true;
  if (dt >= 0.0)
    if (ManualClock* manual = _time.Manual()) manual->Advance(dt);
  // 1. clocks
  _time.BeginFrame(dt);
  // 2. scene loads and unloads started in earlier frames
  _scenes->FinishPending(_time.FrameCount());
  // 3. starts of new components
  FlushStarts();
  // 4. session runner
  RunHooks(FramePhase::RunnerUpdate);
  // 5. fixed-step physics
  _physicsAccumulator += _time.DeltaSeconds();
  // Read once, so a change made by a callback counts from the next frame. With a fixed step of
  // 0.02, an empty accumulator and a frame of 0.05, the loop runs twice and carries 0.01 over. The
  // 1e-9 keeps rounding from pushing a step that is due into the next frame.
  const double fixed = _time.FixedDeltaTime();
  while (_physicsAccumulator + 1e-9 >= fixed) {
    _physicsAccumulator -= fixed;
    RunList(_physicsList, [](Component& c) { c.OnPhysicsStep(); });
    // Index loop: a contact call may create a scene.
    for (size_t i = 0; i < _physicsScenes.size(); ++i)
      if (_physicsScenes[i]->AutoSimulate()) _physicsScenes[i]->Simulate(static_cast<float>(fixed));
    RunHooks(FramePhase::FixedStep);
  }
  // Components spawned by the runner or by contacts start before their first update.
  FlushStarts();
  // 6. updates
  RunList(_updateList, [](Component& c) { c.OnUpdate(); });
  // 7. routines, delayed calls, continuations
  RunWaits();
  RunDelayedCalls();
  if (!_continuations.empty()) {
    // Taken out first, so a continuation queued by one of these waits for the next frame instead
    // of growing the list being walked.
    auto continuations = std::move(_continuations);
    _continuations.clear();
    for (auto& fn : continuations) fn();
  }
  // 8. tweens
  _tweens->Update();
  // 9. late updates
  RunList(_lateUpdateList, [](Component& c) { c.OnLateUpdate(); });
  // 10. render hooks
  RunHooks(FramePhase::Render);
  // 11. deferred destruction
  RunDestroys();
  // Compaction moves components to new slots, so it runs here, after this frame's RunList walks
  // are over.
  CompactLists();
  RunHooks(FramePhase::EndOfFrame);
  _stepping = false;
}

void World::StepFor(double seconds, double dt) {
  // The small margin avoids an extra frame when the summed steps land just below the target. The
  // loop ends on game time, not on the number of steps, so it relies on game time moving forward.
  const double end = _time.GameTime() + seconds - 1e-9;
  do {
    Step(dt);
  } while (_time.GameTime() < end);
}

template <class Fn>
void World::RunList(std::vector<Component*>& list, Fn&& call) {
  // The count is fixed up front: a component registered by a callback is appended and gets its
  // first call on the next walk. Access is by index because that append may reallocate the list.
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    // Null entries are holes left by Unregister. The flags are tested right before the call
    // because an earlier callback in the same walk may have disabled, deactivated or marked this
    // component.
    if (!c || !c->_started || !c->_enabled || c->_destroying || !c->_owner->_activeInHierarchy ||
        c->_owner->_destroying)
      continue;
    call(*c);
  }
}

void World::CompactLists() {
  // Waits for at least 64 holes that make up at least a quarter of the slots. 100 holes in 500
  // slots stay (400 < 500); 100 in 400 are squeezed out.
  if (_listHoles < 64 || _listHoles * 4 < _updateList.size() + _lateUpdateList.size() + _physicsList.size())
    return;
  auto compact = [](std::vector<Component*>& list, int32_t Component::*index) {
    size_t out = 0;
    for (Component* c : list)
      if (c) {
        // The stored index must follow the move, or Unregister would clear another component's
        // slot. The relative order of the components is kept.
        c->*index = static_cast<int32_t>(out);
        list[out++] = c;
      }
    list.resize(out);
  };
  compact(_updateList, &Component::_updateIndex);
  compact(_lateUpdateList, &Component::_lateUpdateIndex);
  compact(_physicsList, &Component::_physicsIndex);
  _listHoles = 0;
}

HookId World::AddFrameHook(FramePhase phase, std::function<void()> hook) {
  const HookId id = _nextHook++;
  _hooks.push_back({id, phase, std::move(hook)});
  return id;
}

void World::RemoveFrameHook(HookId id) {
  // Clears the function but leaves the entry, because a hook may remove itself or another while
  // RunHooks is walking by index. RunHooks erases the empty entries later.
  for (auto& h : _hooks)
    if (h.id == id) h.fn = nullptr;
}

void World::RunHooks(FramePhase phase) {
  // Hooks added during this pass lie past n and first run on a later pass.
  const size_t n = _hooks.size();
  bool holes = false;
  for (size_t i = 0; i < n; ++i) {
    if (_hooks[i].phase != phase) continue;
    if (!_hooks[i].fn) {
      holes = true;
      continue;
    }
    // Runs a copy: the hook may clear its own entry, or add hooks and so reallocate _hooks, while
    // it is still executing.
    auto fn = _hooks[i].fn;
    fn();
  }
  // Erases the empty entries of every phase, once the walk is over. A hook that removed itself in
  // this pass is noticed the next time its phase runs.
  if (holes) std::erase_if(_hooks, [](const Hook& h) { return !h.fn; });
}

// ---------------------------------------------------------------------------------------------
// Objects and lifecycle

SceneObject& World::CreateObject(std::string name, SceneObject* parent) {
  auto owned = std::make_unique<SceneObject>(*this, std::move(name));
  SceneObject& o = *owned;
  // The object's slot in _objects, kept current by DestroyObjects so that removal needs no search.
  o._worldIndex = _objects.size();
  _objects.push_back(std::move(owned));
  if (parent) {
    o.transform._parent = &parent->transform;
    parent->transform._children.push_back(&o.transform);
    // A child takes its parent's scene and active state, so one made under an inactive parent
    // starts inactive.
    o._scene = parent->_scene;
    o._activeInHierarchy = parent->_activeInHierarchy;
  } else {
    AddRoot(_scenes->TargetScene(), o);
  }
  // During construction the object stays unawake and is listed for ConstructionScope to wake.
  // Otherwise it counts as awake straight away.
  if (_constructing > 0)
    _constructed.push_back(&o);
  else
    o._awake = true;
  return o;
}

SceneObject& World::Construct(std::string name, SceneObject* parent, const std::function<void(SceneObject&)>& build) {
  // Its destructor wakes the new objects before the caller gets the reference back. Inside an
  // outer Construct the waking is left to the outermost scope.
  ConstructionScope scope(*this);
  SceneObject& o = CreateObject(std::move(name), parent);
  if (build) build(o);
  return o;
}

World::ConstructionScope::~ConstructionScope() {
  // The counter reaches zero before the callbacks run, so an object created in OnCreate is awake
  // at once and a Construct made there forms a batch of its own.
  if (--world._constructing > 0) return;
  auto built = std::move(world._constructed);
  world._constructed.clear();
  for (SceneObject* o : built) {
    // Waking a top object wakes its whole tree. If A and its child B were built together, A's turn
    // covers both and B is skipped here.
    if (o->_awake) continue;
    SceneObject* top = o;
    while (top->Parent() && !top->Parent()->_awake) top = top->Parent();
    world.Awaken(*top);
  }
}

void World::Awaken(SceneObject& root) {
  // Two passes: the whole tree is marked awake and put in order before the first callback, so
  // callbacks meet no half-awake hierarchy.
  std::vector<SceneObject*> order;
  std::vector<SceneObject*> stack{&root};
  while (!stack.empty()) {
    SceneObject* o = stack.back();
    stack.pop_back();
    o->_awake = true;
    order.push_back(o);
    const auto& children = o->transform.Children();
    // Pushed in reverse so that the first child is popped first, which gives depth-first order
    // with siblings in sequence.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&(*it)->Owner());
  }
  for (SceneObject* o : order) {
    if (!o->_activeInHierarchy || o->_destroying) continue;
    // The size is read again on each turn because OnCreate or OnEnabled may add components.
    for (size_t i = 0; i < o->_components.size(); ++i) ComponentBecameLive(*o->_components[i]);
  }
}

void World::ActivateTree(SceneObject& o, bool parentActive) {
  const bool active = parentActive && o._activeSelf;
  // Descendants depend on this object only through this state, so no change here means none below.
  // Activating the parent of an object whose own flag is off stops at that object.
  if (active == o._activeInHierarchy) return;
  o._activeInHierarchy = active;
  if (o._awake && !o._destroying) {
    for (size_t i = 0; i < o._components.size(); ++i) {
      Component& c = *o._components[i];
      if (active)
        ComponentBecameLive(c);
      else
        ComponentBecameDead(c);
    }
  }
  // A copy of the child list, since callbacks may add, remove or move children during the loop.
  const auto children = o.transform.Children();
  // Passes the stored state, not the local `active`, because a callback above may have switched
  // this object again.
  for (Transform* child : children) ActivateTree(child->Owner(), o._activeInHierarchy);
}

void World::ComponentBecameLive(Component& c) {
  if (c._destroying) return;
  // OnCreate comes once, the first time the object is live, and also for a component that is
  // disabled.
  if (!c._created) {
    c._created = true;
    c.OnCreate();
  }
  // Tested after OnCreate, which may have disabled or destroyed the component or deactivated its
  // object. _enabledCalled is set before the callback, so re-entry cannot repeat OnEnabled, and it
  // pairs that call with a later OnDisabled.
  if (c._enabled && !c._enabledCalled && !c._destroying && c._owner->_activeInHierarchy) {
    c._enabledCalled = true;
    c.OnEnabled();
    QueueStart(c);
  }
}

// Leaves _started alone, so a component that becomes live again gets OnEnabled but not a second
// OnStart. Its routines are stopped, not paused.
void World::ComponentBecameDead(Component& c) {
  if (c._enabledCalled) {
    c._enabledCalled = false;
    c.OnDisabled();
  }
  if (c._hasRoutines) StopRoutines(&c);
}

void World::QueueStart(Component& c) {
  if (c._started || c._startQueued) return;
  // Without an OnStart there is nothing to wait for. The flag must still be set, because RunList
  // skips components that have not started.
  if (!(c._callbacks & detail::kStart)) {
    c._started = true;
    return;
  }
  c._startQueued = true;
  _startQueue.push_back(&c);
}

void World::FlushStarts() {
  // Repeats until the queue stays empty, so components spawned by an OnStart are started in this
  // same flush.
  while (!_startQueue.empty()) {
    auto queue = std::move(_startQueue);
    _startQueue.clear();
    for (Component* c : queue) {
      // Cleared even when the start is skipped, so an inactive component can be queued again once
      // it becomes live.
      c->_startQueued = false;
      if (c->_started || c->_destroying || !c->IsActiveAndEnabled()) continue;
      c->_started = true;
      c->OnStart();
    }
  }
}

// A component joins only the lists for callbacks it has. The recorded index lets Unregister find
// its slot without a search.
void World::Register(Component& c) {
  if (c._callbacks & detail::kUpdate) {
    c._updateIndex = static_cast<int32_t>(_updateList.size());
    _updateList.push_back(&c);
  }
  if (c._callbacks & detail::kLateUpdate) {
    c._lateUpdateIndex = static_cast<int32_t>(_lateUpdateList.size());
    _lateUpdateList.push_back(&c);
  }
  if (c._callbacks & detail::kPhysicsStep) {
    c._physicsIndex = static_cast<int32_t>(_physicsList.size());
    _physicsList.push_back(&c);
  }
}

void World::Unregister(Component& c) {
  auto drop = [this](std::vector<Component*>& list, int32_t& index) {
    if (index < 0) return;
    // Leaves a hole instead of erasing, so the other stored indices stay right and a walk in
    // progress loses no element. The index of -1 makes a second call do nothing.
    list[static_cast<size_t>(index)] = nullptr;
    index = -1;
    ++_listHoles;
  };
  drop(_updateList, c._updateIndex);
  drop(_lateUpdateList, c._lateUpdateIndex);
  drop(_physicsList, c._physicsIndex);
  if (c._startQueued) {
    std::erase(_startQueue, &c);
    c._startQueued = false;
  }
}

// A negative index, or one at or past the end, appends. Only this object's scene is set; its
// descendants need SetSceneRecursive.
void World::AddRoot(Scene& scene, SceneObject& o, int index) {
  o._scene = &scene;
  if (index < 0 || static_cast<size_t>(index) >= scene._roots.size())
    scene._roots.push_back(&o);
  else
    scene._roots.insert(scene._roots.begin() + index, &o);
}

void World::RemoveRoot(SceneObject& o) {
  if (o._scene) std::erase(o._scene->_roots, &o);
}

void World::SetSceneRecursive(SceneObject& o, Scene* scene) {
  o._scene = scene;
  for (Transform* child : o.transform.Children()) SetSceneRecursive(child->Owner(), scene);
}

void World::KeepAcrossLoads(SceneObject* object) {
  if (!object) return;
  SceneObject& root = object->transform.Root().Owner();
  if (root._scene == &_scenes->Persistent()) return;
  // Must come before AddRoot, which overwrites the scene pointer that RemoveRoot uses to find the
  // old root list.
  RemoveRoot(root);
  AddRoot(_scenes->Persistent(), root);
  SetSceneRecursive(root, &_scenes->Persistent());
}

// ---------------------------------------------------------------------------------------------
// Templates

void World::RegisterTemplate(std::string name, TemplateBuilder builder) { _templates[std::move(name)] = std::move(builder); }

// The map's transparent comparison lets a string_view be looked up without building a string.
bool World::HasTemplate(std::string_view name) const { return _templates.find(name) != _templates.end(); }

std::vector<std::string> World::TemplateNames() const {
  std::vector<std::string> names;
  names.reserve(_templates.size());
  for (const auto& [name, builder] : _templates) names.push_back(name);
  return names;
}

SceneObject* World::CreateFrom(std::string_view templateName, SceneObject* parent) {
  auto it = _templates.find(templateName);
  if (it == _templates.end()) {
    _log->Error("Unknown template \"{}\"", templateName);
    return nullptr;
  }
  const TemplateBuilder builder = it->second;  // a builder may register templates
  return &Construct(std::string(templateName), parent, [&](SceneObject& root) { builder(root, *this); });
}

SceneObject* World::CreateFrom(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                               SceneObject* parent) {
  auto it = _templates.find(templateName);
  if (it == _templates.end()) {
    _log->Error("Unknown template \"{}\"", templateName);
    return nullptr;
  }
  // Copied because the builder may register a template under this same name and replace the stored
  // function while it runs.
  const TemplateBuilder builder = it->second;
  return &Construct(std::string(templateName), parent, [&](SceneObject& root) {
    builder(root, *this);
    // Applied after the builder, so it overrides a pose set there, and before the objects wake, so
    // OnCreate already sees the final place.
    root.transform.SetPositionAndRotation(position, rotation);
  });
}

// ---------------------------------------------------------------------------------------------
// Destruction

void World::Destroy(SceneObject* object, float delay) {
  if (!object || object->_destroying) return;
  // Until the delay has passed the object stays unmarked and keeps its normal updates. The Ref
  // allows it to be destroyed earlier by other means.
  if (delay > 0.0f && !_shuttingDown) {
    _delayedDestroys.push_back({Ref<SceneObject>(object), _time.GameTime() + delay});
    return;
  }
  if (_shuttingDown) {
    DestroyNow(*object);
    return;
  }
  std::vector<SceneObject*> tree;
  CollectTree(*object, tree);
  // Marks the whole tree at once, so updates and lookups skip it for the rest of the frame.
  // OnDisabled and OnDestroyed follow later, in DestroyObjects.
  for (SceneObject* o : tree) o->_destroying = true;
  _destroyRefs.emplace_back(object);
}

void World::Destroy(Component* component) {
  if (!component || component->_destroying) return;
  if (_shuttingDown) {
    DestroyComponentNow(*component);
    return;
  }
  // Stops the component's updates right away, while its memory stays valid until RunDestroys.
  component->_destroying = true;
  _componentDestroyQueue.emplace_back(component);
}

void World::RunDestroys() {
  if (!_delayedDestroys.empty()) {
    const double now = _time.GameTime();
    std::vector<SceneObject*> due;
    std::erase_if(_delayedDestroys, [&](DelayedDestroy& d) {
      if (!d.object) return true;
      if (d.due > now) return false;
      due.push_back(d.object.Get());
      return true;
    });
    // Objects that are due go through the ordinary queue, so the loop below frees them in this
    // same call.
    for (SceneObject* o : due) Destroy(o);
  }
  // Callbacks may queue more destruction, so this repeats until both queues are empty. The refs
  // are resolved just before use, since an entry may already have gone with something freed
  // earlier.
  while (!_destroyRefs.empty() || !_componentDestroyQueue.empty()) {
    auto components = std::move(_componentDestroyQueue);
    _componentDestroyQueue.clear();
    for (auto& ref : components)
      if (Component* c = ref.Get()) DestroyComponentNow(*c);
    auto refs = std::move(_destroyRefs);
    _destroyRefs.clear();
    std::vector<SceneObject*> objects;
    objects.reserve(refs.size());
    for (auto& ref : refs)
      if (SceneObject* o = ref.Get()) objects.push_back(o);
    refs.clear();
    DestroyObjects(objects);
  }
}

void World::DestroyNow(SceneObject& root) {
  SceneObject* one = &root;
  DestroyObjects({&one, 1});
}

void World::DestroyObjects(std::span<SceneObject* const> roots) {
  // Every object of the batch, parents before children; `_freeing` keeps each in it once.
  std::vector<SceneObject*> tree;
  // The growing vector serves as its own breadth-first queue, and `from` skips what earlier roots
  // added. A root already gathered under another one returns at once.
  auto collect = [&tree](SceneObject& top) {
    const size_t from = tree.size();
    if (top._freeing) return;
    top._freeing = true;
    tree.push_back(&top);
    for (size_t i = from; i < tree.size(); ++i)
      for (Transform* child : tree[i]->transform.Children())
        if (!child->Owner()._freeing) {
          child->Owner()._freeing = true;
          tree.push_back(&child->Owner());
        }
  };
  for (SceneObject* r : roots) collect(*r);
  // Callbacks while the hierarchy is still whole; a callback may add children, which join the batch.
  for (size_t done = 0; done < tree.size();) {
    // Works in rounds. If three objects are retired and a callback gives one of them a new child,
    // the first round covers 0 to 3 and the second covers only index 3.
    const size_t end = tree.size();
    for (size_t i = done; i < end; ++i) {
      SceneObject* o = tree[i];
      o->_destroying = true;
      for (size_t k = 0; k < o->_components.size(); ++k) {
        RetireComponent(*o->_components[k]);
      }
    }
    for (size_t i = done; i < end; ++i)
      for (Transform* child : tree[i]->transform.Children())
        if (!child->Owner()._freeing) collect(child->Owner());
    done = end;
  }
  // Takes the batch out of the construction list, so that ConstructionScope does not later touch
  // freed objects.
  if (_constructing > 0)
    for (SceneObject* o : tree) std::erase(_constructed, o);
  // Detach the tops of the batch from the objects and scenes that stay.
  std::vector<Scene*> scenes;
  for (SceneObject* o : tree) {
    Transform* parent = o->transform._parent;
    if (parent) {
      // Only a parent that stays needs its child list edited; links inside the batch vanish along
      // with both ends.
      if (!parent->_owner->_freeing) std::erase(parent->_children, &o->transform);
    } else if (o->_scene && std::find(scenes.begin(), scenes.end(), o->_scene) == scenes.end()) {
      scenes.push_back(o->_scene);
    }
  }
  for (Scene* scene : scenes) std::erase_if(scene->_roots, [](SceneObject* r) { return r->_freeing; });
  // Free children before parents.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    SceneObject* o = *it;
    // Clears the raw pointers in the update lists and the start queue before the component's
    // memory goes.
    for (auto& c : o->_components) Unregister(*c);
    const size_t index = o->_worldIndex;
    // Fills the gap with the last object and corrects its index. Removing slot 2 of 5 moves the
    // object from slot 4 into slot 2, and pop_back then frees the removed one.
    if (index != _objects.size() - 1) {
      std::swap(_objects[index], _objects.back());
      _objects[index]->_worldIndex = index;
    }
    _objects.pop_back();
  }
}

void World::RetireComponent(Component& c) {
  if (c._enabledCalled) {
    c._enabledCalled = false;
    c.OnDisabled();
  }
  c._destroying = true;
  // A component that was never live got no OnCreate, so it gets no OnDestroyed either.
  if (c._created && !c._destroyedCalled) {
    c._destroyedCalled = true;
    c.OnDestroyed();
  }
}

void World::DestroyComponentNow(Component& c) {
  SceneObject& o = *c._owner;
  RetireComponent(c);
  Unregister(c);
  // Looked up by address after the callbacks, which may have shifted the component's position. The
  // erase frees it, so `c` is gone afterwards.
  auto it = std::find_if(o._components.begin(), o._components.end(), [&](auto& p) { return p.get() == &c; });
  if (it != o._components.end()) o._components.erase(it);
}

void World::DestroySceneObjects(Scene& scene) {
  while (!scene._roots.empty()) {
    // A copy, because DestroyObjects edits scene._roots. The outer loop catches roots that
    // callbacks added meanwhile.
    const std::vector<SceneObject*> roots = scene._roots;
    DestroyObjects(roots);
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

void World::VisitObjects(bool includeInactive, const std::function<bool(SceneObject&)>& visit) const {
  std::vector<Scene*> scenes = _scenes->LoadedScenes();
  // The persistent scene is searched last, so a match in a loaded scene wins in the find-first
  // lookups.
  scenes.push_back(&_scenes->Persistent());
  std::vector<SceneObject*> stack;
  for (Scene* s : scenes) {
    for (SceneObject* root : s->Roots()) {
      stack.assign(1, root);
      while (!stack.empty()) {
        SceneObject* o = stack.back();
        stack.pop_back();
        // Skipping here, before the children are pushed, leaves out the whole subtree. Objects
        // still under construction are therefore not found.
        if (o->_destroying || !o->_awake) continue;
        if (!includeInactive && !o->_activeInHierarchy) continue;
        if (visit(*o)) return;
        const auto& children = o->transform.Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&(*it)->Owner());
      }
    }
  }
}

SceneObject* World::FindByPath(std::string_view path, bool includeInactive) const {
  const bool anchored = !path.empty() && path.front() == '/';
  const auto parts = SplitPath(path);
  // An empty path and a lone "/" have no parts and match nothing.
  if (parts.empty()) return nullptr;
  SceneObject* found = nullptr;
  VisitObjects(includeInactive, [&](SceneObject& o) {
    if (o.Name() != parts.back()) return false;
    // Walk up, matching the earlier names.
    const SceneObject* at = &o;
    // Compares from the second-to-last name upwards. For "/Root/Arm/Hand" an object named Hand
    // needs a parent Arm and a grandparent Root, and the leading slash then requires that Root has
    // no parent. A single name skips this loop.
    for (size_t i = parts.size() - 1; i-- > 0;) {
      at = at->Parent();
      if (!at || at->Name() != parts[i]) return false;
    }
    if (anchored && at->Parent()) return false;
    found = &o;
    return true;
  });
  return found;
}

SceneObject* World::FindWithTag(std::string_view tag) const {
  SceneObject* found = nullptr;
  VisitObjects(false, [&](SceneObject& o) {
    if (o.Tag() != tag) return false;
    found = &o;
    return true;
  });
  return found;
}

std::vector<SceneObject*> World::FindAllWithTag(std::string_view tag) const {
  std::vector<SceneObject*> out;
  VisitObjects(false, [&](SceneObject& o) {
    if (o.Tag() == tag) out.push_back(&o);
    // Returning false keeps the visit going, so every match is collected.
    return false;
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Routines, continuations and delayed calls

RoutineHandle World::StartRoutine(Routine routine) { return StartRoutine(std::move(routine), nullptr); }

RoutineHandle World::StartRoutine(Routine routine, Component* owner) {
  if (!routine.Valid()) return {};
  if (owner && (!owner->_owner->_awake || !owner->_owner->_activeInHierarchy || owner->_destroying)) {
    _log->Error("Routine not started: \"{}\" is inactive", owner->_owner->Name());
    return {};
  }
  auto handle = std::exchange(routine._handle, {});
  auto& promise = handle.promise();
  promise.world = this;
  promise.owned = owner != nullptr;
  if (owner) {
    promise.owner = owner;
    owner->_hasRoutines = true;
  }
  // Taken before resuming: the routine may be destroyed inside resume(), for example by Suspend,
  // and its promise would go with it.
  auto control = promise.control;
  WorldScope scope(*this);
  // Runs the routine here, up to its first suspension. _running lets StopRoutines reach it
  // meanwhile, and the old value is restored because one routine may start another.
  detail::PromiseBase* previous = std::exchange(_running, &promise);
  handle.resume();
  _running = previous;
  return RoutineHandle(control);
}

void World::StopRoutines(Component* owner) {
  // Sets a flag only. The frame is destroyed later by RunWaits or Suspend, so a routine can stop
  // its own owner's routines while it is executing.
  auto stop = [owner](std::vector<detail::Wait>& list) {
    for (auto& w : list)
      if (w.promise->owned && w.promise->owner.Get() == owner) w.promise->control->stopped = true;
  };
  stop(_waits);
  if (_inFlight) stop(*_inFlight);
  if (_running && _running->owned && _running->owner.Get() == owner) _running->control->stopped = true;
}

void World::Suspend(detail::Wait wait) {
  detail::PromiseBase& p = *wait.promise;
  // A routine that was stopped while running, or whose owner has gone, ends at this await instead
  // of being parked.
  if (p.control->stopped || (p.owned && !p.owner)) {
    p.control->stopped = true;
    wait.handle.destroy();
    return;
  }
  wait.frame = _time.FrameCount();
  // `until` arrives as a duration and becomes a point in time: a wait of 0.5 begun at game time 10
  // is due at 10.5.
  if (wait.kind == detail::WaitKind::GameTime) wait.until += _time.GameTime();
  if (wait.kind == detail::WaitKind::RealTime) wait.until += _time.FrameRealTime();
  _waits.push_back(std::move(wait));
}

void World::RunWaits() {
  if (_waits.empty()) return;
  std::vector<detail::Wait> current = std::move(_waits);
  // A routine that suspends again during this pass lands in the emptied _waits and is not looked
  // at until the next pass.
  _waits.clear();
  std::vector<detail::Wait> kept;
  // Lets StopRoutines and ShiftClock reach the waits held in this local list.
  _inFlight = &current;
  const uint64_t frame = _time.FrameCount();
  for (size_t i = 0; i < current.size(); ++i) {
    detail::Wait& w = current[i];
    detail::PromiseBase* p = w.promise;
    if (p->control->stopped || (p->owned && !p->owner)) {
      p->control->stopped = true;
      w.handle.destroy();
      continue;
    }
    bool due = false;
    switch (w.kind) {
      // Strictly earlier, so a routine that suspended during this frame's updates resumes next
      // frame, not later in this one.
      case detail::WaitKind::NextFrame: due = w.frame < frame; break;
      case detail::WaitKind::GameTime: due = _time.GameTime() + 1e-9 >= w.until; break;
      case detail::WaitKind::RealTime: due = _time.FrameRealTime() + 1e-9 >= w.until; break;
      case detail::WaitKind::Predicate:
      case detail::WaitKind::Done: due = w.predicate(); break;
    }
    if (!due) {
      kept.push_back(std::move(w));
      continue;
    }
    auto handle = w.handle;
    detail::PromiseBase* previous = std::exchange(_running, p);
    handle.resume();
    _running = previous;
  }
  _inFlight = nullptr;
  // Older waits stay ahead of those added during the pass, which keeps the resume order stable.
  kept.insert(kept.end(), std::make_move_iterator(_waits.begin()), std::make_move_iterator(_waits.end()));
  _waits = std::move(kept);
}

void World::ShiftClock(double gameTime, double frameRealTime) {
  // The differences must be taken before the clocks move. Going from game time 100 to 40 shifts by
  // -60, so a wait due at 105 becomes due at 45 and still has 5 seconds left.
  const double game = gameTime - _time.GameTime(), real = frameRealTime - _time.FrameRealTime();
  _time.Shift(game, real);
  const auto shift = [&](std::vector<detail::Wait>& list) {
    for (auto& w : list) {
      if (w.kind == detail::WaitKind::GameTime) w.until += game;
      if (w.kind == detail::WaitKind::RealTime) w.until += real;
    }
  };
  shift(_waits);
  if (_inFlight) shift(*_inFlight);
  for (auto& c : _calls) c.due += game;
}

void World::QueueContinuation(std::function<void()> fn) { _continuations.push_back(std::move(fn)); }

void World::ScheduleCall(Component* owner, detail::MemberKey key, std::function<void()> fn, float seconds) {
  // The raw pointer is kept beside the Ref purely for comparing owners. The running order number
  // settles ties between calls due at the same time, and a negative delay counts as zero.
  _calls.push_back({Ref<Component>(owner), owner, key, std::move(fn), _time.GameTime() + std::max(0.0f, seconds),
                    _callOrder++});
}

void World::CancelCalls(Component* owner, detail::MemberKey key, bool matchKey) {
  auto matches = [&](const DelayedCall& c) { return c.ownerRaw == owner && (!matchKey || c.key == key); };
  std::erase_if(_calls, matches);
  // Calls in the batch being run are blanked, not erased, because RunDelayedCalls is walking that
  // vector by index.
  for (auto& c : _runningCalls)
    if (matches(c)) c.fn = nullptr;
}

bool World::IsCallPending(const Component* owner, detail::MemberKey key) const {
  // Looks only at waiting calls: one that is executing does not count as pending unless it was
  // scheduled again.
  return std::any_of(_calls.begin(), _calls.end(),
                     [&](const DelayedCall& c) { return c.ownerRaw == owner && c.key == key && c.owner; });
}

void World::RunDelayedCalls() {
  if (_calls.empty()) return;
  const double now = _time.GameTime() + 1e-9;
  std::vector<DelayedCall> due;
  std::erase_if(_calls, [&](DelayedCall& c) {
    if (!c.owner) return true;
    if (c.due > now) return false;
    due.push_back(std::move(c));
    return true;
  });
  std::stable_sort(due.begin(), due.end(),
                   [](const DelayedCall& a, const DelayedCall& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
  // Held in a member, not a local, so that a call can cancel a later one of the same batch through
  // CancelCalls.
  _runningCalls = std::move(due);
  for (size_t i = 0; i < _runningCalls.size(); ++i) {
    if (!_runningCalls[i].fn || !_runningCalls[i].owner) continue;
    // Moved to a local so the function stays alive if it cancels its own key. The entry is then
    // cleared explicitly, because a moved-from std::function has no specified content.
    auto fn = std::move(_runningCalls[i].fn);
    _runningCalls[i].fn = nullptr;
    fn();
  }
  _runningCalls.clear();
}

// ---------------------------------------------------------------------------------------------
// Coroutine plumbing

void detail::Suspend(std::coroutine_handle<> handle, PromiseBase& promise, Wait wait) {
  wait.handle = handle;
  wait.promise = &promise;
  // StartRoutine sets the promise's world. A promise without one adopts the current world at its
  // first await and keeps it from then on.
  World* world = promise.world ? promise.world : World::CurrentOrNull();
  if (!world) {
    std::fputs("engine: a routine awaited outside any world\n", stderr);
    std::abort();
  }
  promise.world = world;
  world->Suspend(std::move(wait));
}

World& detail::WorldOf(PromiseBase& promise) { return promise.world ? *promise.world : World::Current(); }

void detail::PromiseBase::ReportException(std::exception_ptr e) {
  std::string what = "unknown exception";
  // Rethrowing is the way to read an exception_ptr. Something not derived from std::exception
  // keeps the default text, and with no world to log to the exception is dropped silently.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  if (World* w = world ? world : World::CurrentOrNull()) w->Log().Error("Routine ended by an exception: {}", what);
}

void detail::QueueContinuation(World* world, std::function<void()> fn) {
  // With no world given or current there is no frame to wait for, so the function runs immediately
  // in the caller.
  if (!world) world = World::CurrentOrNull();
  if (world)
    world->QueueContinuation(std::move(fn));
  else
    fn();
}

World* detail::CurrentWorldOrNull() { return World::CurrentOrNull(); }

}  // namespace engine
