#pragma once
// The world pass: every enabled mesh, line and particle view of the world, seen through its main
// camera, drawn instanced (one draw call per kind of mesh, one for all lines). It reads the views
// each frame and keeps only GL buffers of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"

namespace engine {
class World;
class Camera;
}  // namespace engine

namespace render {

struct FrameStats;

class Renderer {
 public:
  Renderer() = default;
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Compiles the shaders and builds the meshes; needs a current GL 3.3 context.
  bool Init(std::string& error);
  // Clears and draws the world at this framebuffer size. Adds its draw calls and instances to `stats`.
  void DrawWorld(engine::World& world, int width, int height, FrameStats& stats);

 private:
  struct Mesh {
    uint32_t vao = 0, vbo = 0, instanceVbo = 0;
    int vertexCount = 0;
  };
  struct Instance {
    float model[16];
    float color[4];
    float flash;
  };
  struct LineVertex {
    float position[3];
    float color[4];
  };

  void BuildMesh(Mesh& mesh, const std::vector<engine::Vector3>& triangles);
  void DrawInstances(Mesh& mesh, const std::vector<Instance>& instances, FrameStats& stats);
  void DrawLines(const std::vector<LineVertex>& vertices, FrameStats& stats);

  uint32_t _meshProgram = 0;
  uint32_t _lineProgram = 0;
  int _meshViewProjection = -1;
  int _meshCameraPosition = -1;
  int _lineViewProjection = -1;
  // Indexed by engine::MeshShape.
  Mesh _meshes[5];
  uint32_t _lineVao = 0, _lineVbo = 0;
  // Per-frame scratch, kept to avoid reallocating.
  std::vector<Instance> _opaque[5];
  std::vector<Instance> _transparent[5];
  std::vector<LineVertex> _lines;
};

}  // namespace render
