#pragma once
// What a navmesh is built from: walkable and blocking triangles in world space, and the agent's size.

#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace engine {

struct NavMeshSettings {
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  // Highest ledge an agent steps up.
  float agentClimb = 0.4f;
  float agentMaxSlope = 45.0f;  // degrees
  float cellSize = 0.2f;
  float cellHeight = 0.1f;
};

// What a triangle is to agents. Walkable triangles are walked on where their slope allows; blocking
// ones are solid but never walked on (a wall's top stays off the mesh).
enum class NavArea : uint8_t { Walkable, Blocking };

// Triangle soup; indices come in threes. Walls are added as solid boxes so the mesh is cut around them.
struct NavGeometry {
  std::vector<Vector3> vertices;
  std::vector<int> indices;
  // One per triangle; triangles beyond its end are Walkable.
  std::vector<NavArea> areas;

  // An oriented box: centre, full edge lengths, rotation.
  void AddBox(const Vector3& center, const Vector3& size, const Quaternion& rotation,
              NavArea area = NavArea::Walkable);
  bool Empty() const { return indices.empty(); }
  size_t TriangleCount() const { return indices.size() / 3; }
};

}  // namespace engine
