/*
 * Lays out the replicated fields of an object's components as one flat array of words and answers
 * who may simulate or control the object. Fields and RPCs register with their component as they
 * are constructed; CollectComponents then fixes the component order and the total size. From there
 * writes only set a flag, and CurrentWords stores the flagged components again.
 */
#include "net/net_object.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "net/rpc.h"
#include "net/runner.h"

namespace net {

namespace detail {

FieldBase::FieldBase(NetComponent* owner, FieldKind kind, int wordCount, std::function<void()> hook)
    : _owner(owner), _kind(kind), _wordCount(wordCount), _hook(std::move(hook)) {
  // Each field starts where the previous one ended: seven words after a field of three get offset
  // 3 and bring the count to 10. The component keeps a plain pointer, so a field must live as long
  // as its component.
  _wordOffset = owner->_wordCount;
  owner->_wordCount += wordCount;
  owner->_fields.push_back(this);
}

void FieldBase::NoteChanged() { _owner->_changed = true; }

}  // namespace detail

bool NetComponent::ReshapeField(detail::FieldBase& field, FieldKind kind, int wordCount) {
  // Once the component has an index, its word count is already part of the object's total, and a
  // change here would shift the components after it.
  if (_netIndex >= 0 || wordCount < 0) return false;
  if (std::find(_fields.begin(), _fields.end(), &field) == _fields.end()) return false;
  field._kind = kind;
  field._wordCount = wordCount;
  _changed = true;
  // A new size moves each later field, so all offsets are rebuilt in registration order.
  _wordCount = 0;
  for (detail::FieldBase* f : _fields) {
    f->_wordOffset = _wordCount;
    _wordCount += f->_wordCount;
  }
  return true;
}

namespace detail {

RpcBase::RpcBase(NetComponent* owner, std::string_view name, RpcSources sources, RpcTargets targets)
    : _owner(owner), _name(name), _sources(sources), _targets(targets) {
  _index = static_cast<int>(owner->_rpcs.size());
  owner->_rpcs.push_back(this);
}

bool RpcBase::Dispatch(std::vector<uint8_t>&& args) {
  NetObject* object = _owner->GetNetObject();
  SessionRunner* runner = object ? object->Runner() : nullptr;
  if (!runner) {
    engine::World::Current().Log().Warning("RPC {} not sent: its object is not spawned", _name);
    return false;
  }
  return runner->DispatchRpc(*this, std::move(args));
}

void RpcBase::RefuseUndeclaredValue() const {
  _owner->GetWorld().Log().Warning("RPC {} not sent: an enum argument holds a value it does not declare", _name);
}

}  // namespace detail

// The parent search runs until it finds an object, which is then cached; a miss is searched again
// on the next call.
NetObject* NetComponent::GetNetObject() const {
  if (NetObject* o = _object.Get()) return o;
  NetObject* found = GetInParent<NetObject>(true);
  _object = found;
  return found;
}

SessionRunner* NetComponent::Runner() const {
  NetObject* o = GetNetObject();
  return o ? o->Runner() : nullptr;
}

bool NetComponent::HasStateAuthority() const {
  NetObject* o = GetNetObject();
  return o && o->HasStateAuthority();
}

bool NetComponent::HasInputAuthority() const {
  NetObject* o = GetNetObject();
  return o && o->HasInputAuthority();
}

const std::vector<uint8_t>* NetComponent::CurrentInputBytes() const {
  NetObject* o = GetNetObject();
  if (!o || !o->IsValid()) return nullptr;
  return o->Runner()->InputFor(o->InputAuthority());
}

void NetObject::AssignInputAuthority(PlayerSlot slot) {
  // Before a runner is attached any peer may set the slot.
  if (_runner && !_runner->IsServer()) {
    GetWorld().Log().Warning("AssignInputAuthority on object {} ignored: only the host assigns authority", _id);
    return;
  }
  _inputAuthority = slot;
}

bool NetObject::HasStateAuthority() const { return IsValid() && _runner->IsServer(); }

bool NetObject::HasInputAuthority() const {
  // The slot's own validity is tested too, so an object that belongs to nobody does not match a
  // local player that has no slot yet.
  return IsValid() && _inputAuthority.IsValid() && _inputAuthority == _runner->LocalPlayer();
}

bool NetObject::IsPredicted() const { return IsValid() && _runner->IsClient() && HasInputAuthority(); }

// Checks the refs because the raw pointers in _components cannot show that a component is gone.
bool NetObject::ComponentsIntact() const {
  for (const auto& c : _componentRefs)
    if (!c || c->IsDestroying()) return false;
  return true;
}

void NetObject::CollectComponents() {
  _components = Owner().GetAllInChildren<NetComponent>(true);
  _componentRefs.assign(_components.begin(), _components.end());
  _wordCount = 0;
  for (size_t i = 0; i < _components.size(); ++i) {
    _components[i]->_netIndex = static_cast<int>(i);
    _components[i]->_object = this;
    _components[i]->_changed = true;
    _wordCount += _components[i]->_wordCount;
  }
  // An empty cache no longer matches the word count, so the next CurrentWords stores everything.
  _words.clear();
}

void NetObject::StoreWords(std::vector<int32_t>& out) const { out = CurrentWords(); }

// The returned reference is the cache itself, which later calls update in place; use StoreWords
// for a copy that must last.
const std::vector<int32_t>& NetObject::CurrentWords() const {
  const bool all = _words.size() != static_cast<size_t>(_wordCount);
  if (all) _words.assign(static_cast<size_t>(_wordCount), 0);
  int base = 0;
  for (NetComponent* c : _components) {
    if (all || c->_changed) {
      for (const detail::FieldBase* f : c->Fields()) f->Store(_words.data() + base + f->WordOffset());
      c->_changed = false;
      // Counts stores, not differences: the version rises even if the new words equal the old
      // ones.
      ++_wordsVersion;
    }
    base += c->WordCount();
  }
  return _words;
}

void NetObject::LoadWords(const std::vector<int32_t>& words) {
  // A state of the wrong size is dropped whole, before any field is touched, as its offsets would
  // not fit this layout.
  if (words.size() != static_cast<size_t>(_wordCount)) return;
  int base = 0;
  for (NetComponent* c : _components) {
    for (detail::FieldBase* f : c->Fields()) f->Load(words.data() + base + f->WordOffset());
    base += c->WordCount();
  }
}

void NetObject::OnDestroyed() {
  // A despawned object is not reported to the runner again.
  if (_runner && !_despawned) _runner->ObjectDestroyed(*this);
}

}  // namespace net
