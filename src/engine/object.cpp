/*
 * Creates an object's life tracker on first use and frees it with its last user.
 */
#include "engine/object.h"

namespace engine {

Object::~Object() {
  if (_tracker) {
    _tracker->object = nullptr;
    if (_tracker->handles == 0) delete _tracker;
  }
}

detail::LifeTracker* Object::Tracker() {
  if (!_tracker) _tracker = new detail::LifeTracker{this, 0};
  return _tracker;
}

}  // namespace engine
