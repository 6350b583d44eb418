#pragma once
// Helpers shared by the backend service clients: finding the request component and turning a JSON
// answer into a record before it reaches the caller's callback.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/world.h"
#include "game/backend/records.h"
#include "game/backend/requests.h"

namespace backend_support {

// `held`, or else the first Requests component of the loaded scenes (kept in `held`). Null, with
// an error logged, when there is none.
inline Requests* ResolveRequests(engine::Ref<Requests>& held, engine::Component& service, std::string_view who) {
  if (!held) held = service.GetWorld().FindFirst<Requests>();
  if (!held) service.GetWorld().Log().Error("{}: no Requests component in the loaded scenes", who);
  return held.Get();
}

// A request callback that maps the answer to `R` and hands it to `then`. An answer that does not
// map is logged and goes no further.
template <class R, class Then>
Requests::Callback Mapped(engine::World& world, std::string what, Then then) {
  return [&world, what = std::move(what), then = std::move(then)](const nlohmann::json& json) {
    R record;
    std::string error;
    if (!FromJson(json, record, error)) {
      world.Log().Error("{}: the answer does not map: {}", what, error);
      return;
    }
    then(record);
  };
}

}  // namespace backend_support
