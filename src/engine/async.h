#pragma once
// Coroutines driven by a world's frames: Routine (owned by a component) and Task<T> (an asynchronous
// result others await). Every resumption happens on the main thread, in the routines step of a frame.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/object.h"

namespace engine {

class World;
class Component;

namespace detail {

struct RoutineControl {
  bool stopped = false;
  bool done = false;
};

struct PromiseBase {
  World* world = nullptr;
  Ref<Component> owner;
  bool owned = false;
  std::shared_ptr<RoutineControl> control = std::make_shared<RoutineControl>();
  void ReportException(std::exception_ptr e);
};

enum class WaitKind { NextFrame, GameTime, RealTime, Predicate, Done };

struct Wait {
  std::coroutine_handle<> handle;
  PromiseBase* promise;
  WaitKind kind;
  double until = 0.0;
  std::function<bool()> predicate;
  uint64_t frame = 0;  // the frame in which it was registered
};

// Suspends `handle` in its world's scheduler.
void Suspend(std::coroutine_handle<> handle, PromiseBase& promise, Wait wait);
World& WorldOf(PromiseBase& promise);

template <class Promise>
PromiseBase& BaseOf(std::coroutine_handle<Promise> h) {
  static_assert(std::is_base_of_v<PromiseBase, Promise>, "await these only inside a Routine or Task");
  return h.promise();
}

}  // namespace detail

// co_await NextFrame{}: resume in the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::Suspend(h, detail::BaseOf(h), {h, nullptr, detail::WaitKind::NextFrame, 0.0, {}, 0});
  }
  void await_resume() const noexcept {}
};

// co_await Seconds{s}: resume in the first frame whose game time is at least s later.
struct Seconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::Suspend(h, detail::BaseOf(h), {h, nullptr, detail::WaitKind::GameTime, seconds, {}, 0});
  }
  void await_resume() const noexcept {}
};

// co_await RealSeconds{s}: the same on real time, ignoring the time scale.
struct RealSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::Suspend(h, detail::BaseOf(h), {h, nullptr, detail::WaitKind::RealTime, seconds, {}, 0});
  }
  void await_resume() const noexcept {}
};

// co_await WaitUntil{pred}: continue at once when pred holds, else in the first frame it does.
struct WaitUntil {
  std::function<bool()> predicate;
  bool await_ready() const { return predicate(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::Suspend(h, detail::BaseOf(h), {h, nullptr, detail::WaitKind::Predicate, 0.0, predicate, 0});
  }
  void await_resume() const noexcept {}
};

// Names a started routine so it can be stopped or checked.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<detail::RoutineControl> c) : _control(std::move(c)) {}
  bool Running() const { return _control && !_control->done && !_control->stopped; }
  void Stop() {
    if (_control) _control->stopped = true;
  }
  bool operator==(const RoutineHandle& o) const { return _control == o._control; }

 private:
  std::shared_ptr<detail::RoutineControl> _control;
};

// A frame-driven routine. Created suspended; Component::StartRoutine or World::StartRoutine runs it.
class Routine {
 public:
  struct promise_type : detail::PromiseBase {
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept {
      control->done = true;
      return {};
    }
    void return_void() {}
    void unhandled_exception() { ReportException(std::current_exception()); }
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : _handle(std::exchange(o._handle, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      _handle = std::exchange(o._handle, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }

  bool Valid() const { return static_cast<bool>(_handle); }

 private:
  friend class World;
  explicit Routine(std::coroutine_handle<promise_type> h) : _handle(h) {}
  void Reset() {
    if (_handle) _handle.destroy();
    _handle = {};
  }
  std::coroutine_handle<promise_type> _handle;
};

namespace detail {
template <class T>
struct TaskState {
  World* world = nullptr;
  bool done = false;
  std::optional<T> value;
  std::vector<std::function<void(const T&)>> callbacks;
};
template <>
struct TaskState<void> {
  World* world = nullptr;
  bool done = false;
  std::vector<std::function<void()>> callbacks;
};
// Queues a completion callback to run in the routines step of the current frame of `world`.
void QueueContinuation(World* world, std::function<void()> fn);
World* CurrentWorldOrNull();
}  // namespace detail

template <class T = void>
class Task;

template <class T>
class TaskSource;

namespace detail {
template <class T>
void CompleteState(const std::shared_ptr<TaskState<T>>& state) {
  state->done = true;
  auto callbacks = std::move(state->callbacks);
  state->callbacks.clear();
  for (auto& cb : callbacks) {
    if constexpr (std::is_void_v<T>) {
      QueueContinuation(state->world, std::move(cb));
    } else {
      QueueContinuation(state->world, [state, cb = std::move(cb)] { cb(*state->value); });
    }
  }
}

template <class T>
struct TaskPromiseBase : PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept {
    control->done = true;
    return {};
  }
  void unhandled_exception() { ReportException(std::current_exception()); }
};
}  // namespace detail

// An asynchronous result. A Task coroutine starts at once and may be dropped without being awaited;
// its result is kept for whoever awaits it. Awaiting a finished task continues at once.
template <class T>
class Task {
 public:
  struct promise_type : detail::TaskPromiseBase<T> {
    promise_type() { Init(); }
    void Init() {
      this->world = detail::CurrentWorldOrNull();
      this->state->world = this->world;
    }
    Task get_return_object() { return Task(this->state); }
    template <class U>
    void return_value(U&& v) {
      this->state->value.emplace(std::forward<U>(v));
      detail::CompleteState(this->state);
    }
  };

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : _state(std::move(s)) {}

  bool Valid() const { return static_cast<bool>(_state); }
  bool IsDone() const { return _state && _state->done; }
  // The result; only meaningful once IsDone().
  const T& Result() const { return *_state->value; }
  // Calls `cb` with the result in the routines step after completion (or of this frame, when done).
  void OnCompleted(std::function<void(const T&)> cb) const {
    if (!_state) return;
    if (_state->done) {
      auto s = _state;
      detail::QueueContinuation(s->world, [s, cb = std::move(cb)] { cb(*s->value); });
    } else {
      _state->callbacks.push_back(std::move(cb));
    }
  }

  bool await_ready() const noexcept { return !_state || _state->done; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto s = _state;
    detail::Suspend(h, detail::BaseOf(h),
                    {h, nullptr, detail::WaitKind::Done, 0.0, [s] { return s->done; }, 0});
  }
  T await_resume() const { return _state && _state->value ? *_state->value : T{}; }

 private:
  std::shared_ptr<detail::TaskState<T>> _state;
};

template <>
class Task<void> {
 public:
  struct promise_type : detail::TaskPromiseBase<void> {
    promise_type() {
      world = detail::CurrentWorldOrNull();
      state->world = world;
    }
    Task get_return_object() { return Task(state); }
    void return_void() { detail::CompleteState(state); }
  };

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<void>> s) : _state(std::move(s)) {}

  bool Valid() const { return static_cast<bool>(_state); }
  bool IsDone() const { return _state && _state->done; }
  void OnCompleted(std::function<void()> cb) const {
    if (!_state) return;
    if (_state->done)
      detail::QueueContinuation(_state->world, std::move(cb));
    else
      _state->callbacks.push_back(std::move(cb));
  }

  bool await_ready() const noexcept { return !_state || _state->done; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto s = _state;
    detail::Suspend(h, detail::BaseOf(h),
                    {h, nullptr, detail::WaitKind::Done, 0.0, [s] { return s->done; }, 0});
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<detail::TaskState<void>> _state;
};

// Completes a Task from callback-style code (network events, finished requests, scene loads).
template <class T>
class TaskSource {
 public:
  TaskSource() : _state(std::make_shared<detail::TaskState<T>>()) { _state->world = detail::CurrentWorldOrNull(); }
  explicit TaskSource(World* world) : _state(std::make_shared<detail::TaskState<T>>()) { _state->world = world; }
  Task<T> GetTask() const { return Task<T>(_state); }
  bool IsDone() const { return _state->done; }
  // The first result wins; later calls are ignored and return false.
  template <class U>
  bool SetResult(U&& v) {
    if (_state->done) return false;
    _state->value.emplace(std::forward<U>(v));
    detail::CompleteState(_state);
    return true;
  }

 private:
  std::shared_ptr<detail::TaskState<T>> _state;
};

template <>
class TaskSource<void> {
 public:
  TaskSource() : _state(std::make_shared<detail::TaskState<void>>()) { _state->world = detail::CurrentWorldOrNull(); }
  explicit TaskSource(World* world) : _state(std::make_shared<detail::TaskState<void>>()) { _state->world = world; }
  Task<void> GetTask() const { return Task<void>(_state); }
  bool IsDone() const { return _state->done; }
  bool SetResult() {
    if (_state->done) return false;
    detail::CompleteState(_state);
    return true;
  }

 private:
  std::shared_ptr<detail::TaskState<void>> _state;
};

}  // namespace engine
