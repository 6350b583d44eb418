#pragma once
// A mined ingot (its type so far; flight and collection come later).

#include "net/net_object.h"

namespace Sources {

class Ingot : public net::NetComponent {};

}  // namespace Sources
