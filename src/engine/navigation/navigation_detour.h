#pragma once
// The Detour mesh behind a navigation handle, for benchmarks and tools that measure against Detour
// itself. Game code never includes this.

#include "engine/navigation/navigation.h"

class dtNavMesh;

namespace engine {

struct NavigationAccess {
  // Null when the handle names no data.
  static const dtNavMesh* DetourMesh(const Navigation& navigation, NavDataHandle handle);
};

}  // namespace engine
