/*
 * Writes the tick rate, the declared input size and the template layouts into one text and hashes
 * it, so equal configurations give equal hashes. Declare the input size and register the templates
 * first: both are read when the hash is computed.
 */
#include "net/config_hash.h"

#include <fmt/format.h>

#include "engine/scene_object.h"
#include "net/net_object.h"

namespace net {

namespace {

struct ConfigStatics {
  size_t inputRecordSize = 0;
};

uint32_t Fnv1a(uint32_t h, std::string_view bytes) {
  // The cast stops bytes above 0x7F from being sign-extended where char is signed, which would
  // make the hash differ between platforms.
  for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

}  // namespace

void DeclareInputRecordSize(engine::World& world, size_t bytes) {
  world.Statics<ConfigStatics>().inputRecordSize = bytes;
}

size_t DeclaredInputRecordSize(engine::World& world) { return world.Statics<ConfigStatics>().inputRecordSize; }

std::string DescribeNetworkLayout(engine::World& world) {
  std::string out;
  engine::SceneObject& scratch = world.CreateObject("NetworkLayoutScratch");
  scratch.SetActive(false);
  for (const std::string& name : world.TemplateNames()) {
    engine::SceneObject* copy = world.CreateFrom(name, &scratch);
    // Skipped copies still hang under the scratch object, so destroying it covers them too.
    if (!copy || !copy->Get<NetObject>()) continue;
    out += name;
    for (const NetComponent* c : copy->GetAllInChildren<NetComponent>(true)) {
      out += " [";
      for (const detail::FieldBase* f : c->Fields()) out += fmt::format("{},", static_cast<int>(f->Kind()));
      out += ']';
    }
    out += '\n';
  }
  world.Destroy(&scratch);
  return out;
}

uint32_t ComputeConfigHash(engine::World& world, int tickRate) {
  const std::string config =
      fmt::format("{}/{}\n{}", tickRate, DeclaredInputRecordSize(world), DescribeNetworkLayout(world));
  return Fnv1a(2166136261u, config);
}

}  // namespace net
