/*
 * Draws the world's meshes, particle bursts and line figures with OpenGL, using shapes generated
 * in code. Init has to succeed first: it links the two shader programs and uploads one vertex
 * buffer per shape. Each DrawWorld then turns the views into instance records or ribbon vertices,
 * gathers them in the scratch lists, and uploads and draws those lists, solid ones first and
 * blended ones after. The attribute locations in the shader texts, the pointers set in BuildMesh
 * and Init, and the Instance and LineVertex layouts describe the same data and have to change
 * together.
 */
#include "render/renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/type_ptr.hpp>

#include "engine/camera.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "engine/world.h"
#include "render/window.h"

namespace render {

namespace {

using engine::Vector3;

constexpr float kPi = 3.14159265358979f;

// A mat4 attribute takes four locations, so aModel fills 1 to 4 and the colour starts at 5. The
// flash pulls the colour toward white (0.5 turns a red of 0.2 into 0.6) and leaves alpha alone, so
// flashing does not change how see-through a mesh is.
const char* kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in mat4 aModel;
layout(location = 5) in vec4 aColor;
layout(location = 6) in float aFlash;
uniform mat4 uViewProjection;
out vec3 vWorld;
out vec4 vColor;
void main() {
  vec4 world = aModel * vec4(aPosition, 1.0);
  vWorld = world.xyz;
  vColor = vec4(mix(aColor.rgb, vec3(1.0), clamp(aFlash, 0.0, 1.0)), aColor.a);
  gl_Position = uViewProjection * world;
}
)";

// Flat lighting from the face normal of the screen-space derivatives, turned toward the viewer, so
// the meshes need no normals and any winding works.
const char* kMeshFragment = R"(#version 330 core
in vec3 vWorld;
in vec4 vColor;
uniform vec3 uCameraPosition;
out vec4 fragColor;
void main() {
  vec3 n = normalize(cross(dFdx(vWorld), dFdy(vWorld)));
  if (dot(n, uCameraPosition - vWorld) < 0.0) n = -n;
  vec3 light = normalize(vec3(0.35, 1.0, -0.55));
  float shade = 0.6 + 0.4 * max(dot(n, light), 0.0);
  fragColor = vec4(vColor.rgb * shade, vColor.a);
}
)";

// Line vertices arrive in world space already, so there is no model matrix here, only the
// camera's.
const char* kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
uniform mat4 uViewProjection;
out vec4 vColor;
void main() {
  vColor = aColor;
  gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";

const char* kLineFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

// Returns 0 with `error` filled when the source does not compile, after deleting the shader, so
// the caller has nothing to release. A log longer than the buffer is cut to 1023 characters.
GLuint Compile(GLenum kind, const char* source, std::string& error) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("shader compile failed: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns a program the caller owns, or 0 with `error` set by whichever stage failed. A failed
// fragment shader has to take the finished vertex shader with it, since nothing else holds that
// one.
GLuint Link(const char* vertex, const char* fragment, std::string& error) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex, error);
  if (!vs) return 0;
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, error);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Shaders still attached are only marked for deletion and go away with the program, so deleting
  // them here suits both the linked and the failed case.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    error = std::string("shader link failed: ") + log;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The angle of step `i` of `steps` around a full turn, in radians.
float Turn(int i, int steps) { return 2.0f * kPi * static_cast<float>(i) / static_cast<float>(steps); }

// A byte offset into the bound vertex buffer, as GL takes it.
const void* BufferOffset(size_t bytes) {
  return reinterpret_cast<const void*>(bytes);  // NOLINT(performance-no-int-to-ptr)
}

// --- Generated shapes, unit sized and centred on the origin, as triangle lists.

void Quad(std::vector<Vector3>& out, Vector3 a, Vector3 b, Vector3 c, Vector3 d) {
  // Splits the quad along its a-c diagonal. The corners must go around the outline in order;
  // crossed corners would give two overlapping triangles.
  out.insert(out.end(), {a, b, c, a, c, d});
}

// Corners 0 to 3 go around the face at z = -0.5 and 4 to 7 repeat them at z = 0.5, so corner i + 4
// lies straight across from corner i. Six quads give 36 vertices.
std::vector<Vector3> BoxMesh() {
  std::vector<Vector3> v;
  const float h = 0.5f;
  Vector3 p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
  Quad(v, p[0], p[1], p[2], p[3]);
  Quad(v, p[5], p[4], p[7], p[6]);
  Quad(v, p[4], p[0], p[3], p[7]);
  Quad(v, p[1], p[5], p[6], p[2]);
  Quad(v, p[3], p[2], p[6], p[7]);
  Quad(v, p[4], p[5], p[1], p[0]);
  return v;
}

// A surface of revolution about y: `profile` gives (radius, y) from bottom to top.
std::vector<Vector3> Revolve(const std::vector<engine::Vector2>& profile, int sides) {
  std::vector<Vector3> v;
  for (size_t i = 0; i + 1 < profile.size(); ++i) {
    for (int s = 0; s < sides; ++s) {
      // The last side ends at Turn(sides, sides), a full turn, which closes the surface onto its
      // first column.
      const float a0 = Turn(s, sides), a1 = Turn(s + 1, sides);
      auto at = [&](const engine::Vector2& p, float a) { return Vector3{std::cos(a) * p.x, p.y, std::sin(a) * p.x}; };
      Vector3 q0 = at(profile[i], a0), q1 = at(profile[i], a1), q2 = at(profile[i + 1], a1),
              q3 = at(profile[i + 1], a0);
      // Where a ring has no radius its two points coincide and one triangle of the quad has no
      // area. A zero lower ring makes q0 equal q1 and drops the first triangle; a zero upper ring
      // makes q2 equal q3 and drops the second. The small threshold also catches the cosine of a
      // quarter turn, which does not come out as exactly 0.
      if (profile[i].x > 1e-5f) v.insert(v.end(), {q0, q1, q2});
      if (profile[i + 1].x > 1e-5f) v.insert(v.end(), {q0, q2, q3});
    }
  }
  return v;
}

std::vector<Vector3> SphereMesh() {
  std::vector<engine::Vector2> profile;
  const int rings = 10;
  for (int i = 0; i <= rings; ++i) {
    // Half a turn spread over the rings runs from -90 to 90 degrees: ring 0 is the bottom pole,
    // ring 5 the equator with radius 0.5, ring 10 the top pole.
    const float a = -kPi / 2 + Turn(i, rings) / 2;
    profile.push_back({0.5f * std::cos(a), 0.5f * std::sin(a)});
  }
  return Revolve(profile, 16);
}

// The profile starts and ends on the axis, so its first and last bands become the flat end caps.
std::vector<Vector3> CylinderMesh() { return Revolve({{0.0f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {0.0f, 0.5f}}, 16); }

// Total height 1; each cap takes a quarter of it, so a stretched capsule keeps rounded ends.
std::vector<Vector3> CapsuleMesh() {
  std::vector<engine::Vector2> profile;
  const int capRings = 5;
  for (int i = 0; i <= capRings; ++i) {
    // A quarter turn from -90 to 0 degrees takes the bottom cap from y = -0.5 at the axis to y =
    // -0.25 at full radius. The second loop starts at full radius and y = 0.25, and Revolve joins
    // those two rings into the straight side.
    const float a = -kPi / 2 + Turn(i, capRings) / 4;
    profile.push_back({0.5f * std::cos(a), -0.25f + 0.25f * std::sin(a)});
  }
  for (int i = 0; i <= capRings; ++i) {
    const float a = Turn(i, capRings) / 4;
    profile.push_back({0.5f * std::cos(a), 0.25f + 0.25f * std::sin(a)});
  }
  return Revolve(profile, 16);
}

// One band from the centre to the rim at y = 0. Its inner radius is 0, so Revolve keeps one
// triangle per side, 32 in all.
std::vector<Vector3> DiscMesh() { return Revolve({{0.0f, 0.0f}, {0.5f, 0.0f}}, 32); }

// Takes alpha apart from the colour and ignores `c.a`, so callers pass the value they have already
// faded.
void ColorOf(const engine::Color& c, float alpha, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = alpha;
}

}  // namespace

// Needs the GL context the objects were made in to be current. Names still 0 are skipped, so a
// renderer whose Init stopped halfway, or never ran, is released by the same code.
Renderer::~Renderer() {
  for (Mesh& m : _meshes) {
    if (m.vao) glDeleteVertexArrays(1, &m.vao);
    if (m.vbo) glDeleteBuffers(1, &m.vbo);
    if (m.instanceVbo) glDeleteBuffers(1, &m.instanceVbo);
  }
  if (_lineVao) glDeleteVertexArrays(1, &_lineVao);
  if (_lineVbo) glDeleteBuffers(1, &_lineVbo);
  if (_meshProgram) glDeleteProgram(_meshProgram);
  if (_lineProgram) glDeleteProgram(_lineProgram);
}

// Stops at the first failure and leaves what it has already made to the destructor. The uniform
// locations are looked up once here because they stay fixed for a linked program.
bool Renderer::Init(std::string& error) {
  _meshProgram = Link(kMeshVertex, kMeshFragment, error);
  if (!_meshProgram) return false;
  _lineProgram = Link(kLineVertex, kLineFragment, error);
  if (!_lineProgram) return false;
  _meshViewProjection = glGetUniformLocation(_meshProgram, "uViewProjection");
  _meshCameraPosition = glGetUniformLocation(_meshProgram, "uCameraPosition");
  _lineViewProjection = glGetUniformLocation(_lineProgram, "uViewProjection");

  BuildMesh(_meshes[static_cast<int>(engine::MeshShape::Box)], BoxMesh());
  BuildMesh(_meshes[static_cast<int>(engine::MeshShape::Capsule)], CapsuleMesh());
  BuildMesh(_meshes[static_cast<int>(engine::MeshShape::Cylinder)], CylinderMesh());
  BuildMesh(_meshes[static_cast<int>(engine::MeshShape::Sphere)], SphereMesh());
  BuildMesh(_meshes[static_cast<int>(engine::MeshShape::Disc)], DiscMesh());

  glGenVertexArrays(1, &_lineVao);
  glGenBuffers(1, &_lineVbo);
  glBindVertexArray(_lineVao);
  glBindBuffer(GL_ARRAY_BUFFER, _lineVbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), BufferOffset(offsetof(LineVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(LineVertex), BufferOffset(offsetof(LineVertex, color)));
  glBindVertexArray(0);
  // The buffer and attribute calls above report nothing themselves, so one query at the end stands
  // for all of them.
  const GLenum status = glGetError();
  if (status != GL_NO_ERROR) {
    error = "GL error " + std::to_string(status) + " while building the renderer";
    return false;
  }
  return true;
}

// The vertex array remembers, for each attribute, the buffer that was bound when its pointer was
// set. That is why the position pointer comes before the instance buffer is bound and the others
// after it; swapping these steps would read positions from instance data.
void Renderer::BuildMesh(Mesh& mesh, const std::vector<Vector3>& triangles) {
  glGenVertexArrays(1, &mesh.vao);
  glGenBuffers(1, &mesh.vbo);
  glGenBuffers(1, &mesh.instanceVbo);
  glBindVertexArray(mesh.vao);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles.size() * sizeof(Vector3)), triangles.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vector3), nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.instanceVbo);
  // Each matrix column is its own attribute, 16 bytes after the one before: column 2 goes to
  // location 3 at 32 bytes into `model`. A divisor of 1 moves on once per instance instead of once
  // per vertex.
  for (int column = 0; column < 4; ++column) {
    glEnableVertexAttribArray(1 + column);
    glVertexAttribPointer(1 + column, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                          BufferOffset(offsetof(Instance, model) + sizeof(float) * 4 * column));
    glVertexAttribDivisor(1 + column, 1);
  }
  glEnableVertexAttribArray(5);
  glVertexAttribPointer(5, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), BufferOffset(offsetof(Instance, color)));
  glVertexAttribDivisor(5, 1);
  glEnableVertexAttribArray(6);
  glVertexAttribPointer(6, 1, GL_FLOAT, GL_FALSE, sizeof(Instance), BufferOffset(offsetof(Instance, flash)));
  glVertexAttribDivisor(6, 1);
  glBindVertexArray(0);
  mesh.vertexCount = static_cast<int>(triangles.size());
}

// Replaces the whole instance buffer, then draws the shape once per record. An empty list returns
// before any GL call, so unused shapes add nothing to the draw call count. The caller must have
// the mesh program in use and its uniforms set.
void Renderer::DrawInstances(Mesh& mesh, const std::vector<Instance>& instances, FrameStats& stats) {
  if (instances.empty()) return;
  glBindVertexArray(mesh.vao);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.instanceVbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instances.size() * sizeof(Instance)), instances.data(),
               GL_STREAM_DRAW);
  glDrawArraysInstanced(GL_TRIANGLES, 0, mesh.vertexCount, static_cast<GLsizei>(instances.size()));
  ++stats.drawCalls;
  stats.instances += static_cast<int>(instances.size());
}

// Expects finished triangles, three vertices each, with the line program in use. Only the draw
// call is counted here, since DrawWorld counts the figures as it builds them.
void Renderer::DrawLines(const std::vector<LineVertex>& vertices, FrameStats& stats) {
  if (vertices.empty()) return;
  glBindVertexArray(_lineVao);
  glBindBuffer(GL_ARRAY_BUFFER, _lineVbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(LineVertex)), vertices.data(),
               GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
  ++stats.drawCalls;
}

void Renderer::DrawWorld(engine::World& world, int width, int height, FrameStats& stats) {
  glViewport(0, 0, width, height);
  // Clearing comes before the camera check, so a world without a main camera still shows a plain
  // background instead of the previous frame.
  glClearColor(0.06f, 0.07f, 0.09f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  engine::Camera* camera = engine::Camera::Main(world);
  if (!camera || width <= 0 || height <= 0) return;
  camera->SetScreenSize(width, height);
  const engine::Matrix4 viewProjection = camera->ProjectionMatrix() * camera->ViewMatrix();
  const Vector3 cameraPosition = camera->GetTransform().Position();

  for (auto& list : _opaque) list.clear();
  for (auto& list : _transparent) list.clear();
  _lines.clear();

  for (engine::MeshView* view : world.FindAll<engine::MeshView>()) {
    if (!view->Enabled() || !view->visible) continue;
    // Fade is limited to 0..1, so it can only lower the colour's own alpha: 0.5 at a fade of 0.5
    // draws at 0.25. Anything that ends at zero is skipped instead of being drawn invisibly.
    const float alpha = view->color.a * std::clamp(view->fade, 0.0f, 1.0f);
    if (alpha <= 0.0f) continue;
    const engine::Transform& t = view->GetTransform();
    Vector3 size = view->size;
    // The disc's points all lie at y = 0, so a height could not show. A fixed 1 keeps whatever the
    // view holds there out of the matrix.
    if (view->shape == engine::MeshShape::Disc) size.y = 1.0f;
    // Read from right to left: the unit shape is scaled, then moved by the offset, then placed by
    // the object's transform. The offset is therefore not multiplied by the size: a box of height
    // 2 with a y offset of 1 reaches from 0 to 2 in the object's space.
    const engine::Matrix4 model = t.LocalToWorldMatrix() * glm::translate(engine::Matrix4(1.0f), view->offset) *
                                  glm::scale(engine::Matrix4(1.0f), size);
    Instance instance;
    // glm stores matrices column by column, which is the order the four column attributes read.
    std::copy_n(glm::value_ptr(model), 16, instance.model);
    ColorOf(view->color, alpha, instance.color);
    instance.flash = view->flash;
    // The clamp keeps an unexpected enum value inside the five lists. An alpha of 0.999 or more
    // counts as solid, so a tiny rounding loss does not move a mesh into the blended pass.
    const int shape = std::clamp(static_cast<int>(view->shape), 0, 4);
    (alpha < 0.999f ? _transparent : _opaque)[shape].push_back(instance);
  }

  // Particles: small spheres flying out from the burst's centre, fading as they go.
  const int sphere = static_cast<int>(engine::MeshShape::Sphere);
  // A burst keeps no particles of its own here: each position, size and alpha follows from the
  // particle's index and the burst's progress, so the same progress gives the same picture.
  for (engine::ParticleBurst* burst : world.FindAll<engine::ParticleBurst>()) {
    if (!burst->Enabled() || !burst->Playing()) continue;
    const float progress = burst->Progress();
    const Vector3 centre = burst->GetTransform().Position() + Vector3{0.0f, 0.8f, 0.0f};
    // Limits one burst to 256 instances and turns a negative count into none.
    const int count = std::clamp(burst->count, 0, 256);
    // Shrinks from 0.22 at the start to 0.088 at progress 1.
    const float particleSize = 0.22f * (1.0f - 0.6f * progress);
    for (int i = 0; i < count; ++i) {
      // A fixed spread per particle index: golden-angle directions over the upper hemisphere.
      const float a = static_cast<float>(i) * 2.39996f;
      // The rise repeats every seven particles, from 0.15 to 1: index 3 gives 0.15 + 0.85 * 0.5 =
      // 0.575. It stays above zero, so every particle leaves upward and the vector can be
      // normalized.
      const float up = 0.15f + 0.85f * (static_cast<float>(i % 7) / 6.0f);
      const Vector3 dir = glm::normalize(Vector3{std::cos(a), up, std::sin(a)});
      const Vector3 p = centre + dir * (burst->radius * progress);
      engine::Matrix4 model =
          glm::translate(engine::Matrix4(1.0f), p) * glm::scale(engine::Matrix4(1.0f), Vector3{particleSize});
      Instance instance;
      std::copy_n(glm::value_ptr(model), 16, instance.model);
      ColorOf(burst->color, burst->color.a * (1.0f - progress), instance.color);
      instance.flash = 0.0f;
      _transparent[sphere].push_back(instance);
    }
  }

  // Line figures as flat ribbons just above their object's ground position.
  for (engine::LineView* line : world.FindAll<engine::LineView>()) {
    if (!line->Enabled() || !line->visible || line->color.a <= 0.0f) continue;
    const engine::Transform& t = line->GetTransform();
    // The small lift keeps the ribbon from flickering against a floor at the object's own height.
    const Vector3 origin = t.Position() + Vector3{0.0f, 0.05f, 0.0f};
    // Very thin or zero widths are raised to 0.005, so the figure does not vanish.
    const float halfWidth = std::max(line->width, 0.005f) * 0.5f;
    auto push = [&](const Vector3& p) {
      LineVertex v;
      v.position[0] = p.x;
      v.position[1] = p.y;
      v.position[2] = p.z;
      ColorOf(line->color, line->color.a, v.color);
      _lines.push_back(v);
    };
    auto quad = [&](const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d) {
      push(a);
      push(b);
      push(c);
      push(a);
      push(c);
      push(d);
    };
    if (line->figure == engine::LineView::Figure::Ring) {
      const int segments = 48;
      // The ribbon straddles the radius: a radius of 2 and a width of 0.1 cover 1.95 to 2.05.
      const float r = std::max(line->radius, 0.0f);
      for (int s = 0; s < segments; ++s) {
        const float a0 = Turn(s, segments), a1 = Turn(s + 1, segments);
        const Vector3 d0{std::sin(a0), 0.0f, std::cos(a0)}, d1{std::sin(a1), 0.0f, std::cos(a1)};
        quad(origin + d0 * (r - halfWidth), origin + d1 * (r - halfWidth), origin + d1 * (r + halfWidth),
             origin + d0 * (r + halfWidth));
      }
    } else {
      // The arrow lies flat, so only the horizontal part of the facing counts. An object looking
      // straight up or down has almost none left, and normalizing that would give no usable
      // direction, hence the fixed fallback.
      Vector3 forward = t.Forward();
      forward.y = 0.0f;
      if (glm::length(forward) < 1e-4f) forward = engine::axis::Forward;
      forward = glm::normalize(forward);
      // `forward` turned a quarter turn in the ground plane; it has unit length because `forward`
      // does.
      const Vector3 side{forward.z, 0.0f, -forward.x};
      const float length = std::max(line->length, 0.0f);
      // The head takes 30% of the length, but at most four half widths. With a width of 0.1, a
      // length of 2 gets a head of 0.2 and the neck at 1.8, while a length of 0.5 gets 0.15, so a
      // short arrow keeps some shaft.
      const float head = std::min(length * 0.3f, halfWidth * 4.0f);
      const Vector3 neck = origin + forward * (length - head);
      quad(origin - side * halfWidth, neck - side * halfWidth, neck + side * halfWidth, origin + side * halfWidth);
      push(neck - side * halfWidth * 2.5f);
      push(origin + forward * length);
      push(neck + side * halfWidth * 2.5f);
    }
    ++stats.instances;
  }

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Discs and ribbons are single sheets that have to show from both sides, so no faces are culled.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);

  glUseProgram(_meshProgram);
  glUniformMatrix4fv(_meshViewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
  glUniform3f(_meshCameraPosition, cameraPosition.x, cameraPosition.y, cameraPosition.z);
  for (int shape = 0; shape < 5; ++shape) DrawInstances(_meshes[shape], _opaque[shape], stats);

  // See-through things after the solid ones, blended, without writing depth.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Depth is still tested, so solid things hide what lies behind them, but see-through surfaces no
  // longer block one another.
  glDepthMask(GL_FALSE);
  glUseProgram(_lineProgram);
  glUniformMatrix4fv(_lineViewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
  DrawLines(_lines, stats);
  // Uniforms belong to the program and keep their values, so the matrix and camera position set
  // for the solid pass still hold.
  glUseProgram(_meshProgram);
  for (int shape = 0; shape < 5; ++shape) DrawInstances(_meshes[shape], _transparent[shape], stats);

  // Depth writes must be on again before the next frame, because glClear leaves the depth buffer
  // untouched while they are masked.
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace render
