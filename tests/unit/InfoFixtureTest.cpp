// `orvanta-cli info` on every fixture: each partition with the start, end and file system the
// partitioning tool was given, geometry that agrees with what the file-system tools read back,
// and the image untouched afterwards.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace orvanta {
namespace {

nlohmann::json Info(const std::filesystem::path& image) {
  std::string out;
  const int status = test::RunCommand(
      std::string(ORVANTA_CLI) + " info --json " + test::ShellQuote(image.string()), out);
  EXPECT_EQ(status, 0);
  return nlohmann::json::parse(out);
}

// The geometry a volume's tools reported, as the fields of VolumeParams.
void ExpectGeometry(const nlohmann::json& volume, const nlohmann::json& params,
                    const std::string& where) {
  const auto& g = volume["geometry"];
  const std::uint64_t start = volume["start"];
  const std::string fs = volume["fs"];
  SCOPED_TRACE(where);
  if (fs == "FAT16" || fs == "FAT32") {
    const std::uint64_t spc = g["sectors_per_cluster"], reserved = g["reserved_sectors"],
                        spf = g["sectors_per_fat"];
    const std::uint64_t rootSectors = g["root_entries"].get<std::uint64_t>() * 32 / 512;
    EXPECT_EQ(params["SPC"], spc);
    EXPECT_EQ(params["SPF"], spf);
    EXPECT_EQ(params["ReserveSecStart"], reserved);
    EXPECT_EQ(params["firstFAT"], start + reserved);
    EXPECT_EQ(params["secondFAT"], start + reserved + spf);
    EXPECT_EQ(params["Cluster0Start"],
              start + reserved + g["fats"].get<std::uint64_t>() * spf + rootSectors - 2 * spc);
    if (fs == "FAT32") {
      EXPECT_EQ(params["RootStartSec"], g["root_cluster"]);
    } else {
      EXPECT_EQ(params["RootStartSec"],
                start + reserved + 2 * spf);  // FAT16: the first root sector
    }
  } else if (fs == "exFAT") {
    EXPECT_EQ(params["SPC"], g["sectors_per_cluster"]);
    EXPECT_EQ(params["SPF"], g["fat_length"]);
    EXPECT_EQ(params["firstFAT"], g["fat_offset"]);
    EXPECT_EQ(params["Cluster0Start"], g["cluster_heap_offset"]);
    EXPECT_EQ(params["RootStartSec"], g["root_cluster"]);
  } else {
    const std::uint64_t spc = g["sectors_per_cluster"];
    EXPECT_EQ(params["SPC"], spc);
    EXPECT_EQ(params["mftStart"], start + g["mft_lcn"].get<std::uint64_t>() * spc);
    EXPECT_EQ(params["mftMirrStart"], start + g["mftmirr_lcn"].get<std::uint64_t>() * spc);
    EXPECT_EQ(params["mftSize"], g["mft_record_size"].get<std::uint64_t>() / 512);
    EXPECT_EQ(params["indexSize"], g["index_record_size"].get<std::uint64_t>() / 512);
    EXPECT_EQ(params["Cluster0Start"], start);
  }
}

TEST(InfoOnFixtures, ListsPartitionsAndGeometryAndLeavesTheImageUntouched) {
  const auto images = test::FixtureImages();
  ASSERT_FALSE(images.empty()) << "no fixture images unpacked in " << test::FixtureDir();
  for (const auto& image : images) {
    SCOPED_TRACE(image.filename().string());
    const auto manifest = test::LoadManifest(image);
    const std::string before = test::Md5OfFile(image);
    const auto info = Info(image);
    EXPECT_EQ(info["sectors"], manifest["sectors"]);

    // Table entries with a file system, in table order (the reserved partition is not listed).
    std::vector<nlohmann::json> expected;
    for (const auto& p : manifest["partitions"])
      if (p["fs"] != "msr") expected.push_back(p);
    const bool gpt = manifest["table"] == "gpt";
    if (manifest["table"] == "none") {
      ASSERT_EQ(info["partitions"].size(), 1u);
      EXPECT_EQ(info["partitions"][0]["start"], 0);
      EXPECT_EQ(info["partitions"][0]["fs"], manifest["volumes"][0]["fs"]);
    } else {
      ASSERT_EQ(info["partitions"].size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = info["partitions"][i];
        const std::uint64_t start = expected[i]["start"], sectors = expected[i]["sectors"];
        EXPECT_EQ(got["start"], start);
        EXPECT_EQ(got["end"],
                  gpt ? start + sectors - 1 : start + sectors);  // GPT keeps the last sector
        EXPECT_EQ(got["fs"], expected[i]["fs"]);
        EXPECT_EQ(got["label"], "Partition - " + std::to_string(i + 1) + " ( " +
                                    expected[i]["fs"].get<std::string>() + " )");
      }
    }
    for (const auto& volume : manifest["volumes"]) {
      bool matched = false;
      for (const auto& got : info["partitions"]) {
        if (got["start"] != volume["start"]) continue;
        matched = true;
        ASSERT_TRUE(got["paramsValid"].get<bool>());
        ExpectGeometry(volume, got["params"],
                       volume["fs"].get<std::string>() + " at " + volume["start"].dump());
      }
      EXPECT_TRUE(matched) << "no partition at " << volume["start"];
    }
    EXPECT_EQ(test::Md5OfFile(image), before);
  }
}

TEST(InfoOnFixtures, UnreadableSourceFailsWithItsName) {
  std::string out;
  const int status =
      test::RunCommand(std::string(ORVANTA_CLI) + " info /nonexistent/card.img 2>&1", out);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("/nonexistent/card.img"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
