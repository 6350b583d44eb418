#pragma once
// The configuration a client and its host must share, reduced to the hash the hello carries: the
// tick rate, the size of the tick input record and the replicated layout of every network template.
// Builds that differ in any of them would misread each other's snapshots or drop each other's input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/world.h"
#include "net/wire.h"

namespace net {

// Declares the size of the tick input record this world's peers exchange (0 until declared).
void DeclareInputRecordSize(engine::World& world, size_t bytes);
size_t DeclaredInputRecordSize(engine::World& world);
template <class T>
void DeclareInputRecord(engine::World& world) {
  static_assert(std::is_trivially_copyable_v<T>, "tick input records are plain data");
  static_assert(sizeof(T) <= wire::kMaxInputBytes, "tick input records are small");
  DeclareInputRecordSize(world, sizeof(T));
}

// One line per registered network template (a template whose root is a NetObject), sorted by name:
// the template's name and, for each of its network components in order, the kinds of its replicated
// members. Each template is built once under an inactive scratch object, so none of its components
// gets a lifecycle call or shows in a lookup; the copies are freed at the end of the frame.
std::string DescribeNetworkLayout(engine::World& world);

uint32_t ComputeConfigHash(engine::World& world, int tickRate);

}  // namespace net
