#include "engine/navigation/nav_geometry.h"

#include <array>

namespace engine {

void NavGeometry::AddBox(const Vector3& center, const Vector3& size, const Quaternion& rotation, NavArea area) {
  areas.resize(TriangleCount(), NavArea::Walkable);
  const Vector3 h = size * 0.5f;
  const int base = static_cast<int>(vertices.size());
  for (int i = 0; i < 8; ++i) {
    const Vector3 corner{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z};
    vertices.push_back(center + rotation * corner);
  }
  // Faces wound so their normals point outwards (the top face's normal is +y).
  static constexpr std::array<int, 36> kFaces{
      2, 6, 7, 2, 7, 3,  // top (+y)
      0, 1, 5, 0, 5, 4,  // bottom (-y)
      1, 3, 7, 1, 7, 5,  // +x
      0, 4, 6, 0, 6, 2,  // -x
      4, 5, 7, 4, 7, 6,  // +z
      0, 2, 3, 0, 3, 1,  // -z
  };
  for (int f : kFaces) indices.push_back(base + f);
  areas.resize(TriangleCount(), area);
}

}  // namespace engine
