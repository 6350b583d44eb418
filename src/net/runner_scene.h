#pragma once
// Scene synchronisation: the session's active scene (the host's choice, numbered by a sequence that
// every change bumps), the scene this peer finished switching to, and whether a switch is under way.

#include <cstdint>

namespace net {

class SceneSync {
 public:
  int Active() const { return _active; }
  uint32_t Sequence() const { return _sequence; }
  int Loaded() const { return _loaded; }
  uint32_t LoadedSequence() const { return _loadedSequence; }
  bool Switching() const { return _switching; }
  // A switch is due: the active scene is not the one loaded, and none is under way.
  bool SwitchDue() const { return !_switching && _sequence != _loadedSequence; }

  // Host: a new active scene.
  void Activate(int buildIndex) {
    _active = buildIndex;
    ++_sequence;
  }
  // Client: the host's active scene, as its frame names it.
  void Follow(int buildIndex, uint32_t sequence) {
    if (sequence == _sequence) return;
    _sequence = sequence;
    _active = buildIndex;
  }
  void SwitchStarted() { _switching = true; }
  void SwitchDone(int buildIndex, uint32_t sequence) {
    _switching = false;
    _loaded = buildIndex;
    _loadedSequence = sequence;
  }

  // Client: objects of a frame wait for this peer's switch to the frame's scene.
  bool SpawnsDeferred() const { return _spawnsDeferred; }
  void DeferSpawns(bool deferred) { _spawnsDeferred = deferred; }

 private:
  int _active = -1;
  uint32_t _sequence = 0;
  int _loaded = -1;
  uint32_t _loadedSequence = 0;
  bool _switching = false;
  bool _spawnsDeferred = false;
};

}  // namespace net
