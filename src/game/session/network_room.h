#pragma once
// An empty networked component that level objects may carry.

#include "net/net_object.h"

namespace Sources::Network {

class NetworkRoom : public net::NetComponent {};

}  // namespace Sources::Network
