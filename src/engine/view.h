#pragma once
// What is drawn: plain components that describe an object's look. Templates set them from content
// data; the windowed client draws every enabled one each frame, instanced per shape; headless runs
// carry them and draw nothing, so tests can check what would be drawn.

#include <string>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

enum class MeshShape { Box, Capsule, Cylinder, Sphere, Disc };

// A generated shape centred on the object's position + `offset` (in the object's frame), `size` in
// metres along the object's axes (a disc lies flat: x and z are its diameters, y is ignored).
class MeshView : public Component {
 public:
  // The content look it was made from ("" when set by hand).
  std::string look;
  MeshShape shape = MeshShape::Box;
  Vector3 size{1.0f, 1.0f, 1.0f};
  Vector3 offset{0.0f, 0.0f, 0.0f};
  Color color = Color::White();
  // 0 … 1: blend toward white (the hit flash).
  float flash = 0.0f;
  bool visible = true;
  // Set by whoever fades it (see-through obstacles); multiplies color.a.
  float fade = 1.0f;
};

// A flat line figure on the ground at the object's position: a ring of `radius`, or an arrow of
// `length` along the object's forward direction.
class LineView : public Component {
 public:
  enum class Figure { Ring, Arrow };
  std::string look;
  Figure figure = Figure::Ring;
  float radius = 1.0f;
  float length = 1.0f;
  float width = 0.1f;
  Color color = Color::White();
  bool visible = true;
};

// A burst of particles at the object's position, played from game time `startTime`: once, or again
// and again while `loop` is set (a burning or poisoned monster) until Stop.
class ParticleBurst : public Component {
 public:
  std::string look;
  Color color = Color::White();
  int count = 16;
  float radius = 1.0f;
  float duration = 0.5f;
  bool loop = false;
  // Negative: not playing.
  float startTime = -1.0f;

  // Starts the burst now (game time).
  void Play();
  void Stop() { startTime = -1.0f; }
  bool Playing() const;
  // 0 … 1 through the burst (through the current round when looping); 1 when not playing.
  float Progress() const;
};

}  // namespace engine
