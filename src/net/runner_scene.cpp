/*
 * Switches the session's active scene and brings the scene's network objects into the session. The
 * host's choice starts a switch that the scene manager runs as a routine. When it finishes, the
 * objects are attached, their spawn hooks run, and a client reports to the host and applies the
 * frame whose spawns it had deferred. Hooks and callbacks can end the session or destroy the
 * runner, so both are checked again after them.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/scene_object.h"
#include "net/scene_manager.h"
#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Scenes ------------------------------------------------------------------------------------

void SessionRunner::SetActiveScene(int buildIndex) {
  if (!IsServer() || !IsRunning()) {
    GetWorld().Log().Warning("SetActiveScene({}) ignored: only the host sets the active scene", buildIndex);
    return;
  }
  // Each call raises the sequence, so choosing the same scene again still makes a switch due.
  _scenes.Activate(buildIndex);
  StartSceneSwitchIfNeeded();
}

// Does nothing while a switch is under way; FinishSceneSwitch calls it again. If sequence 4 is
// loading when 5 and 6 are chosen, 6 is loaded next and 5 is skipped.
void SessionRunner::StartSceneSwitchIfNeeded() {
  if (!_scenes.SwitchDue() || !IsRunning()) return;
  const int target = _scenes.Active();
  const uint32_t sequence = _scenes.Sequence();
  if (!_sceneManager) {
    _scenes.SwitchDone(target, sequence);
    return;
  }
  // Marked before the callbacks, so one that picks another scene only raises the sequence and
  // cannot start a second switch inside this one.
  _scenes.SwitchStarted();
  const int previous = _scenes.Loaded();
  engine::Ref<SessionRunner> self(this);
  ForEachTarget([&](SessionCallbacks& t) { t.OnSceneLoadStart(*this); });
  if (!self || !IsRunning()) return;
  // The routine may finish after the runner is gone or another scene was chosen, so it holds a Ref
  // and the target and sequence it started with.
  engine::Routine routine = _sceneManager->SwitchScene(
      previous, target, [self, target, sequence](std::vector<NetObject*> objects) {
        if (SessionRunner* r = self.Get()) r->FinishSceneSwitch(target, sequence, std::move(objects));
      });
  _sceneManager->StartRoutine(std::move(routine));
}

void SessionRunner::FinishSceneSwitch(int buildIndex, uint32_t sequence, std::vector<NetObject*> objects) {
  if (!IsRunning()) return;
  UpdateScope scope(*this);
  // Stores the sequence this switch began with, not the current one, so a newer choice stays due
  // for the call at the end.
  _scenes.SwitchDone(buildIndex, sequence);
  engine::Ref<SessionRunner> self(this);
  // All objects are attached before the first spawn hook runs, so a hook can already find the
  // others by id.
  const std::vector<engine::Ref<NetObject>> attached = AttachSceneObjects(buildIndex, sequence, objects);
  if (!RunSceneSpawnHooks(attached)) return;
  ForEachTarget([&](SessionCallbacks& t) { t.OnSceneLoadDone(*this); });
  if (!self || !IsRunning()) return;
  if (_mode == SessionMode::Client && _transport) {
    std::vector<uint8_t> bytes;
    wire::Encode(wire::SceneLoaded{sequence}, bytes);
    _transport->Send(_link.host, Channel::Control, bytes);
  }
  // Only the newest frame may be re-applied: an older one (left after a baseline was dropped) would
  // undo what came since; the next snapshot then brings the deferred objects.
  if (_mode == SessionMode::Client && _scenes.SpawnsDeferred() && !_frames.Empty() &&
      _frames.Newest()->tick == _frames.Latest() && _frames.Newest()->sceneSequence == _scenes.LoadedSequence()) {
    _scenes.DeferSpawns(false);
    // The shared pointer keeps the frame alive even if `_frames` drops it while it is applied.
    const std::shared_ptr<wire::SnapshotFrame> latest = _frames.Newest();
    ApplyFrame(*latest);
    if (!self || !IsRunning()) return;
  }
  StartSceneSwitchIfNeeded();
}

std::vector<engine::Ref<NetObject>> SessionRunner::AttachSceneObjects(int buildIndex, uint32_t sequence,
                                                                      const std::vector<NetObject*>& objects) {
  std::vector<engine::Ref<NetObject>> attached;
  size_t unfit = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    NetObject* o = objects[i];
    if (!o || o->IsValid() || o->Owner().IsDestroying()) continue;
    // The id comes from the place in the list, so skipped entries still count: if entry 1 is null,
    // entry 2 keeps order 2. Peers must therefore list a scene's objects in the same order.
    const NetId id = SceneObjectId(buildIndex, static_cast<uint32_t>(i));
    if (id == kNoNetId) {
      ++unfit;
      continue;
    }
    if (FindObject(id)) {
      GetWorld().Log().Warning("Scene object {} of scene {} is already attached", id, buildIndex);
      continue;
    }
    Attach(*o, id, PlayerSlot::None(), "");
    if (_mode == SessionMode::Client && !_frames.Empty() && !TakeSceneObjectState(*o, sequence)) continue;
    attached.emplace_back(*o);
  }
  if (unfit > 0)
    GetWorld().Log().Error(
        "{} network objects of scene {} refused: a scene id holds build indices up to {} and {} objects per scene",
        unfit, buildIndex, kMaxSceneBuildIndex, kMaxSceneObjectOrder + 1);
  return attached;
}

// Needs at least one frame. When no fitting state is found and the frame belongs to another scene
// sequence, it says nothing about this scene, and the object stays with the values it loaded with.
bool SessionRunner::TakeSceneObjectState(NetObject& o, uint32_t sequence) {
  const wire::SnapshotFrame& latest = *_frames.Newest();
  _stateTick = latest.tick;
  const wire::ObjectState* it = FindIn(latest, o.Id());
  if (it && it->words.size() == static_cast<size_t>(o.WordCount())) {
    o.LoadWords(it->words);
    o._inputAuthority = PlayerSlot(it->inputAuthority);
    o._inFrame = true;
    for (NetComponent* c : o.NetComponents()) c->OnStateLoaded();
  } else if (latest.sceneSequence == sequence) {
    // The host's state of this scene lacks it: the host despawned it before this peer loaded.
    Detach(o, true);
    return false;
  }
  return true;
}

// False means the session ended or the runner is gone, and the caller must return without touching
// its members.
bool SessionRunner::RunSceneSpawnHooks(const std::vector<engine::Ref<NetObject>>& attached) {
  engine::Ref<SessionRunner> self(this);
  for (auto& ref : attached) {
    NetObject* o = ref.Get();
    if (!o || !o->IsValid()) continue;
    o->_spawned = true;
    for (NetComponent* c : o->NetComponents()) {
      if (!ref || !o->IsValid()) break;
      c->OnSpawn();
    }
    if (!self || !IsRunning()) return false;
    if (_mode == SessionMode::Client && ref && o->IsValid()) {
      // Changed hooks and held calls come after OnSpawn, so they reach components that have
      // already spawned.
      FireChangedHooks(*o);
      FlushPendingRpcs(o->Id());
    }
  }
  return self && IsRunning();
}

}  // namespace net
