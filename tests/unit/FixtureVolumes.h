#pragma once
// One test case per volume of every fixture manifest.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvanta::test {

struct VolumeCase {
  std::filesystem::path image;
  std::size_t volume;
  std::string Name() const { return image.stem().string() + "_" + std::to_string(volume); }
};

inline void PrintTo(const VolumeCase& c, std::ostream* os) {
  *os << c.Name();
}

inline std::vector<VolumeCase> FixtureVolumes() {
  std::vector<VolumeCase> cases;
  for (const auto& image : FixtureImages()) {
    const auto manifest = LoadManifest(image);
    for (std::size_t i = 0; i < manifest["volumes"].size(); ++i) cases.push_back({image, i});
  }
  return cases;
}

}  // namespace orvanta::test
