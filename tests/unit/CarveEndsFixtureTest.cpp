// The three searches run through the command line on the carving fixtures, with and without
// ends found from the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "scan/FileEnds.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

class CarveEnds : public testing::TestWithParam<std::string> {
 protected:
  fs::path Image() const { return test::FixtureDir() / (GetParam() + ".img"); }

  // Runs Photo, Video and Signature Search with the Thorough pass into one destination; returns
  // the JSON summaries.
  std::vector<nlohmann::json> CarveAll(const fs::path& dest, bool findEnds) {
    std::vector<nlohmann::json> out;
    for (const char* mode : {"photo", "video", "signature"}) {
      std::string output;
      const std::string command = std::string(ORVANTA_CLI) + " carve " +
                                  test::ShellQuote(Image().string()) + " --mode " + mode +
                                  " --thorough --json" + (findEnds ? " --find-ends" : "") +
                                  " --dest " + test::ShellQuote(dest.string());
      EXPECT_EQ(test::RunCommand(command, output), 0) << command << "\n" << output;
      out.push_back(nlohmann::json::parse(output));
    }
    return out;
  }
};

// Without the option every carved file, its folder, its name and its bytes are what the searches
// wrote before ends could be found (the listing was taken with that program).
TEST_P(CarveEnds, WithoutFindEndsTheOutputIsUnchanged) {
  ASSERT_TRUE(fs::exists(Image())) << "fixture not unpacked";
  const nlohmann::json expected = test::LoadManifest(Image(), "default-output")["files"];
  test::TempDir dest;
  CarveAll(dest.Path(), false);
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(dest.Path()))
    if (entry.is_regular_file())
      listing[fs::relative(entry.path(), dest.Path()).generic_string()] =
          test::Md5OfFile(entry.path());
  EXPECT_EQ(listing.size(), expected.size());
  for (const auto& [path, md5] : expected.items()) {
    const auto it = listing.find(path);
    ASSERT_NE(it, listing.end()) << path << " missing";
    EXPECT_EQ(it->second, md5.get<std::string>()) << path;
  }
}

// With ends found every placed file of a type with an end rule is carved byte-exact and reported
// whole; the cut files are reported damaged and lie under Damaged.
TEST_P(CarveEnds, WithFindEndsEveryPlacedFileIsCarvedByteExact) {
  ASSERT_TRUE(fs::exists(Image())) << "fixture not unpacked";
  const nlohmann::json manifest = test::LoadManifest(Image(), "carving");
  test::TempDir dest;
  std::multimap<std::uint64_t, nlohmann::json> byOffset;
  std::uint64_t damagedReported = 0;
  for (const nlohmann::json& summary : CarveAll(dest.Path(), true)) {
    damagedReported += summary["damagedFiles"].get<std::uint64_t>();
    for (const auto& file : summary["files"]) byOffset.emplace(file["offset"], file);
  }
  int exact = 0, damaged = 0;
  for (const auto& placed : manifest["files"]) {
    if (EndRuleFor(placed["type"].get<std::string>()) == EndRule::None) continue;
    const std::uint64_t offset = placed["sector"].get<std::uint64_t>() * kSectorSize;
    const auto [begin, end] = byOffset.equal_range(offset);
    ASSERT_NE(begin, end) << placed["type"] << " at sector " << placed["sector"] << " not carved";
    for (auto it = begin; it != end; ++it) {
      const nlohmann::json& carved = it->second;
      const std::string what = placed["type"].get<std::string>() + " at sector " +
                               std::to_string(placed["sector"].get<std::uint64_t>()) + " as " +
                               carved["path"].get<std::string>();
      if (placed.value("damaged", false)) {
        EXPECT_EQ(carved["check"], "damaged") << what;
        EXPECT_FALSE(carved["endFound"].get<bool>()) << what;
        // The carved file's path is native ('\\' on Windows).
        EXPECT_NE(
            test::Utf8Path(carved["path"].get<std::string>()).generic_string().find("/Damaged/"),
            std::string::npos)
            << what;
        ++damaged;
      } else {
        EXPECT_EQ(carved["check"], "whole") << what;
        EXPECT_TRUE(carved["endFound"].get<bool>()) << what;
        EXPECT_EQ(carved["length"], placed["size"]) << what;
        EXPECT_EQ(test::Md5OfFile(carved["path"].get<std::string>()), placed["md5"]) << what;
        ++exact;
      }
    }
  }
  EXPECT_GE(exact, 35);
  EXPECT_GE(damagedReported, static_cast<std::uint64_t>(damaged));
  if (GetParam() == "carving-trailing") {
    EXPECT_EQ(damaged, 2);  // the cut JPEG and the cut ZIP
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CarveEnds, testing::Values("carving", "carving-trailing"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace orvanta
