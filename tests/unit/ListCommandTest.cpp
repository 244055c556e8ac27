// The list command end to end: the machine's own disks (only read through sysfs and, with
// --all-disks, opened read-only) and disk images attached with --image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "FakeMachine.h"
#include "TestSupport.h"

namespace orvanta {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the CLI with stderr discarded, stores its exit status in status and parses stdout as JSON;
// empty output gives a null Json instead of a parse exception, so callers assert the status before
// using the result.
Json RunJson(const std::string& args, int& status) {
  std::string out;
  status = test::RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>/dev/null", out);
  return out.empty() ? Json() : Json::parse(out);
}

// Returns the children of the top-level tree node labelled "Physical Drives", or an empty vector
// when there is no such node, in which case the per-disk loops check nothing.
std::vector<Json> Disks(const Json& listing) {
  for (const Json& root : listing["tree"]["children"])
    if (root["label"] == "Physical Drives") return root["children"].get<std::vector<Json>>();
  return {};
}

// Detail names carry their numbering and trailing punctuation and are matched exactly; the
// "<missing>" value makes an absent row fail EXPECT_EQ with a readable value instead of throwing.
std::string DetailValue(const Json& item, const std::string& name) {
  for (const Json& row : item.value("details", Json::array()))
    if (row["name"] == name) return row["value"];
  return "<missing>";
}

// Listed image paths are compared in absolute, normalized form, so a relative "a/../b.img" becomes
// "<cwd>/b.img" before the comparison.
std::string Absolute(const fs::path& path) {
  return fs::absolute(path).lexically_normal().string();
}

using test::TempDir;

// An image with an MBR: FAT32 at 2048 and NTFS (by its type byte) at 43008.
fs::path WriteSyntheticImage(const fs::path& dir) {
  // 65536 sectors of 512 bytes make a 32 MiB disk; only the sectors written here are kept.
  test::SparseImage img(65536);
  img.PutMbrEntry(0, 0, 0x0C, 2048, 40000);
  img.PutText(2048, 82, "FAT32   ");
  img.PutBootSignature(2048);
  // The first entry spans sectors 2048 to 42047, so a 960-sector gap separates it from this second
  // partition.
  img.PutMbrEntry(0, 1, 0x07, 43008, 20000);
  const fs::path path = dir / "synthetic card.img";
  std::ofstream out(path, std::ios::binary);
  for (const auto& [lba, bytes] : img.Written()) {
    // Each written sector goes to its byte offset (lba * 512); the unwritten sectors between them
    // stay holes in the file.
    out.seekp(static_cast<std::streamoff>(lba * 512));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  // Extends the file to 65536 * 512 = 33554432 bytes, so the disk's full size shows even though
  // the last written sector lies far earlier.
  fs::resize_file(path, img.Sectors() * 512);
  return path;
}

bool IsDiskName(const std::string& name) {
  // Matches whole-disk names only: partitions such as sda1, nvme0n1p1 or mmcblk0p1 and loop
  // devices do not match.
  static const std::regex disk("sd[a-z]+|vd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+");
  return std::regex_match(name, disk);
}

TEST(ListCommand, OnlyRemovableAndExternalDisksWithoutAllDisks) {
  int status = -1;
  const Json listing = RunJson("list --json", status);
  ASSERT_EQ(status, 0);
  for (const Json& disk : Disks(listing)) {
    const std::string mediaClass = disk["mediaClass"];
    EXPECT_TRUE(mediaClass.find("Removable") != std::string::npos ||
                mediaClass.find("External") != std::string::npos)
        << disk["label"];
  }
  // A disk classed as fixed media must not appear among the disks listed without --all-disks; the
  // class list gives the disk number as a string.
  for (const Json& entry : listing["diskClassList"]) {
    if (entry["class"] != "Fixed hard disk media") continue;
    for (const Json& disk : Disks(listing)) {
      EXPECT_NE(disk["diskNumber"].get<int>(), std::stoi(entry["disk"].get<std::string>()));
    }
  }
}

TEST(ListCommand, AllDisksListsEveryDiskWithDetails) {
  int status = -1;
  const Json listing = RunJson("list --all-disks --json", status);
  ASSERT_EQ(status, 0);
  const auto disks = Disks(listing);
  int expected = 0;
  // The expected disks come from sysfs: each matching name whose size file, counted in 512-byte
  // sectors, reads nonzero; an unreadable size file leaves size at 0 and the entry is skipped.
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename().string();
    std::ifstream sizeFile(entry.path() / "size");
    std::uint64_t size = 0;
    sizeFile >> size;
    if (!IsDiskName(name) || size == 0) continue;
    ++expected;
    const auto found = std::find_if(disks.begin(), disks.end(), [&](const Json& d) {
      return d["devicePath"] == "/dev/" + name;
    });
    ASSERT_NE(found, disks.end()) << name << " is not listed";
    EXPECT_EQ(found->at("details").size(), 13u);
    EXPECT_EQ(DetailValue(*found, "7. Sectors :"), std::to_string(size)) << name;
    EXPECT_EQ(DetailValue(*found, "13. Physical Device ID :"), "/dev/" + name);
    EXPECT_TRUE(std::regex_match(found->at("label").get<std::string>(),
                                 std::regex(".* media \\(Disk[0-9]+ - .*\\)")))
        << found->at("label");
    // A disk that could not be opened is named; one that could has its partitions read.
    for (const Json& part : found->at("children")) EXPECT_EQ(part["kind"], "partition");
  }
  // The expected count is capped at 25 before the comparison.
  EXPECT_GE(disks.size(), static_cast<std::size_t>(std::min(expected, 25)));
}

TEST(ListCommand, AttachedImagesAreDisksWithThePartitionsInfoGives) {
  TempDir dir;
  // The synthetic image comes first and the fixtures follow; this order is what the rising disk
  // numbers are checked against.
  std::vector<fs::path> images = {WriteSyntheticImage(dir.Path())};
  for (const auto& fixture : test::FixtureImages()) images.push_back(fixture);
  std::string args = "list --json";
  for (const auto& image : images) args += " --image " + test::ShellQuote(image.string());
  int status = -1;
  const Json listing = RunJson(args, status);
  ASSERT_EQ(status, 0);
  const auto disks = Disks(listing);
  // Starts below any disk number, so the first image passes the ordering check.
  int lastNumber = -1;
  for (const fs::path& image : images) {
    SCOPED_TRACE(image.string());
    const auto found = std::find_if(disks.begin(), disks.end(), [&](const Json& d) {
      return d["devicePath"] == Absolute(image);
    });
    ASSERT_NE(found, disks.end());
    const Json& disk = *found;
    int infoStatus = -1;
    // The info command run on the same image is the reference for the size and partitions the
    // listing must give.
    const Json info = RunJson("info --json " + test::ShellQuote(image.string()), infoStatus);
    ASSERT_EQ(infoStatus, 0);
    const int number = disk["diskNumber"];
    EXPECT_GT(number, lastNumber) << "images take the next numbers, in order";
    lastNumber = number;
    EXPECT_EQ(disk["label"], "Disk Image (Disk" + std::to_string(number) + " - " +
                                 info["size"].get<std::string>() + ")");
    EXPECT_EQ(disk["mediaClass"], "Disk Image");
    EXPECT_EQ(DetailValue(disk, "2. MediaType :"), "Disk Image");
    EXPECT_EQ(DetailValue(disk, "1. Model :"), image.filename().string());
    const auto& parts = info["partitions"];
    ASSERT_EQ(disk["children"].size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Json& child = disk["children"][i];
      EXPECT_EQ(child["label"], parts[i]["label"]);
      EXPECT_EQ(child["start"], parts[i]["start"]);
      EXPECT_EQ(child["end"], parts[i]["end"]);
      EXPECT_EQ(DetailValue(child, "1. Disk Number : "), std::to_string(number));
    }
    const bool queued =
        std::any_of(listing["partitionSearchQueue"].begin(), listing["partitionSearchQueue"].end(),
                    [&](const Json& q) { return q["devicePath"] == Absolute(image); });
    // An image is queued for a partition search exactly when info found no partitions in it.
    EXPECT_EQ(queued, parts.empty());
  }
  EXPECT_TRUE(listing["problems"].empty());
}

TEST(ListCommand, AnImageThatCannotBeOpenedIsNamed) {
  std::string out;
  const int status =
      test::RunCommand(std::string(ORVANTA_CLI) + " list --image /nonexistent/card.img 2>&1", out);
  // The status is 2, and stderr is merged into out so the error message can be checked.
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("Cannot open /nonexistent/card.img: No such file or directory"),
            std::string::npos)
      << out;

  // Without read permission (as root, run the command as nobody to see it).
  TempDir dir;
  // The directory stays traversable by others, so the permission failure comes from the image file
  // itself.
  fs::permissions(dir.Path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path image = WriteSyntheticImage(dir.Path());
  fs::permissions(image, fs::perms::owner_read);
  std::string command =
      std::string(ORVANTA_CLI) + " list --image " + test::ShellQuote(image.string()) + " 2>&1";
  // Root passes file permission checks, so the command is run under another user and group to get
  // the denial.
  if (::geteuid() == 0) command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
  const int denied = test::RunCommand(command, out);
  EXPECT_EQ(denied, 2) << out;
  EXPECT_NE(out.find("Cannot open " + image.string() + ": Permission denied"), std::string::npos)
      << out;
  // The denial message must also contain a hint about rights.
  EXPECT_NE(out.find("sufficient rights"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvanta
