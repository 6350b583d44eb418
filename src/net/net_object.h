#pragma once
// Network objects and their networked components.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "net/replicated.h"
#include "net/types.h"

namespace net {

class SessionRunner;
class NetObject;
namespace detail {
class RpcBase;
}

// A component with networked state, tick steps and remote calls. Its Replicated<T> and Rpc<…>
// members register themselves in declaration order.
class NetComponent : public engine::Component {
 public:
  // Spawn hook: on the host after the before-spawn call; on a client after the first state arrived.
  virtual void OnSpawn() {}
  // Before the object leaves this peer (despawn, or the runner shutting down).
  virtual void OnDespawn() {}
  // Tick step: on the host for every object; on a client for the objects it predicts.
  virtual void OnTick() {}
  // Render hook: once a frame, in the render step.
  virtual void OnRender() {}
  // Host: just before the object's state is read at the end of a tick (copy engine state in).
  virtual void OnStoreState() {}
  // After this peer loaded received or restored state into the fields (copy it out to the engine).
  virtual void OnStateLoaded() {}

  // The network object this component belongs to (on its object or a parent); null before it is made.
  NetObject* GetNetObject() const;
  // The runner of the object; null while the object is not attached to one.
  SessionRunner* Runner() const;
  bool HasStateAuthority() const;
  bool HasInputAuthority() const;

  // The tick input of the object's input authority for the tick being simulated.
  template <class T>
  bool TryGetInput(T& out) const {
    static_assert(std::is_trivially_copyable_v<T>, "tick input records are plain data");
    const std::vector<uint8_t>* bytes = CurrentInputBytes();
    if (!bytes || bytes->size() != sizeof(T)) return false;
    std::memcpy(&out, bytes->data(), sizeof(T));
    return true;
  }

  int WordCount() const { return _wordCount; }
  const std::vector<detail::FieldBase*>& Fields() const { return _fields; }
  const std::vector<detail::RpcBase*>& Rpcs() const { return _rpcs; }
  // Index among the object's network components (template order); -1 before attachment.
  int NetIndex() const { return _netIndex; }

 protected:
  // Only while the object's template is being built (before its components are collected): gives
  // `field`, one of this component's, another kind and word count. False when it is too late.
  bool ReshapeField(detail::FieldBase& field, FieldKind kind, int wordCount);

 private:
  friend class detail::FieldBase;
  friend class detail::RpcBase;
  friend class NetObject;
  friend class SessionRunner;
  const std::vector<uint8_t>* CurrentInputBytes() const;

  std::vector<detail::FieldBase*> _fields;
  std::vector<detail::RpcBase*> _rpcs;
  int _wordCount = 0;
  bool _changed = true;  // a field was written since the object last stored this component
  int _netIndex = -1;
  mutable engine::Ref<NetObject> _object;
};

// Marks a scene object as networked: its id, template and input authority, and its components.
class NetObject : public engine::Component {
 public:
  NetId Id() const { return _id; }
  const std::string& TemplateName() const { return _templateName; }
  PlayerSlot InputAuthority() const { return _inputAuthority; }
  // Host only: gives the object to another player (or none).
  void AssignInputAuthority(PlayerSlot slot);
  // Attached to a running runner and not despawned.
  bool IsValid() const { return _runner != nullptr && !_despawned; }
  SessionRunner* Runner() const { return _runner; }
  bool IsSceneObject() const { return IsSceneId(_id); }
  bool HasStateAuthority() const;
  bool HasInputAuthority() const;
  // This peer predicts the object: a client holding its input authority.
  bool IsPredicted() const;

  // The object's network components, in hierarchy order (itself and its children, depth first).
  const std::vector<NetComponent*>& NetComponents() const { return _components; }
  // False once one of them was destroyed while the object lives on (its word layout is gone).
  bool ComponentsIntact() const;
  int WordCount() const { return _wordCount; }
  // Current quantised state, all components in order.
  void StoreWords(std::vector<int32_t>& out) const;
  // The same, kept: only components written since the last call are stored again.
  const std::vector<int32_t>& CurrentWords() const;
  void LoadWords(const std::vector<int32_t>& words);

  void OnDestroyed() override;

 private:
  friend class SessionRunner;
  void CollectComponents();

  NetId _id = kNoNetId;
  std::string _templateName;
  PlayerSlot _inputAuthority;
  SessionRunner* _runner = nullptr;
  bool _despawned = false;
  bool _spawned = false;  // OnSpawn ran
  bool _inFrame = false;  // a client saw it in a snapshot
  std::vector<NetComponent*> _components;
  std::vector<engine::Ref<NetComponent>> _componentRefs;
  int _wordCount = 0;
  mutable std::vector<int32_t> _words;  // CurrentWords
  mutable uint64_t _wordsVersion = 0;   // bumped whenever a component is stored again
  std::vector<int32_t> _seen;           // state the change hooks last saw
  uint64_t _seenVersion = 0;            // _wordsVersion when _seen was taken
  std::vector<int32_t> _defaults;  // state at creation
  uint64_t _order = 0;             // attach order, for tick-step order
};

}  // namespace net
