#pragma once
// Shared helpers for tests: synthetic images in memory and the committed fixture images.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/SectorReader.h"

namespace orvanta::test {

// A disk image built in memory, sector by sector.
class ImageBuilder {
 public:
  explicit ImageBuilder(std::uint64_t sectors) : bytes_(sectors * kSectorSize, 0) {}
  std::uint8_t* At(std::uint64_t lba, std::size_t offset = 0) {
    return &bytes_.at(lba * kSectorSize + offset);
  }
  void Put8(std::uint64_t lba, std::size_t off, std::uint8_t v) { *At(lba, off) = v; }
  void Put16(std::uint64_t lba, std::size_t off, std::uint16_t v);
  void Put32(std::uint64_t lba, std::size_t off, std::uint32_t v);
  void Put64(std::uint64_t lba, std::size_t off, std::uint64_t v);
  void PutText(std::uint64_t lba, std::size_t off, std::string_view text);
  void PutBootSignature(std::uint64_t lba) {
    Put8(lba, 510, 0x55);
    Put8(lba, 511, 0xAA);
  }
  // An MBR or EBR entry (index 0..3) at the given sector.
  void PutMbrEntry(std::uint64_t lba, int index, std::uint8_t type, std::uint32_t start,
                   std::uint32_t count);
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  std::shared_ptr<BlockSource> Source() const {
    return std::make_shared<MemoryBlockSource>(bytes_);
  }
  SectorReader Reader() const { return SectorReader::ForSource(Source()); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A fresh folder under the system's temporary folder, unique to this process and this object
// (test runs of several build trees may share /tmp), removed with its contents at scope end.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // Writes `content` to the file `name` inside the folder and returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// UTF-8 text as a path and back, alike on every system (on Windows a path made from a std::string,
// and path::string(), use the ANSI code page instead).
std::filesystem::path Utf8Path(std::string_view utf8);
std::string Utf8(const std::filesystem::path& path);

std::filesystem::path FixtureDir();
// Paths of all unpacked fixture images that have a manifest.
std::vector<std::filesystem::path> FixtureImages();
// The manifest the fixture scripts wrote beside an image, NAME.KIND.json: "manifest" (what the
// volumes hold), "deep" (damaged images), "smp" (partition searches), "carving".
nlohmann::json LoadManifest(const std::filesystem::path& image, std::string_view kind = "manifest");
std::string Md5OfFile(const std::filesystem::path& path);
std::string Sha256OfFile(const std::filesystem::path& path);

// Sets TZ ("UTC0", "EST5") for one test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};
// The MD5 of the first `bytes` bytes, or "short" when the file holds fewer.
std::string Md5OfFilePrefix(const std::filesystem::path& path, std::uint64_t bytes);
// A deleted FAT entry without a long name loses its first character ("_EMP" for "TEMP"): the
// path of a deleted entry is found with any component's first character replaced by '_'.
// `exists` says whether a path below the top ("A/B") is there; the answer is that path.
std::optional<std::string> FindPath(const std::string& manifestPath,
                                    const std::function<bool(const std::string&)>& exists);
// Where a manifest path ("/A/b.txt") was saved under `dest`, with the same allowance.
std::optional<std::filesystem::path> FindSaved(const std::filesystem::path& dest,
                                               const std::string& manifestPath);
// A name a parameterised test may carry: every character but letters and digits becomes '_'.
std::string TestName(std::string text);
// Runs a command through the system's shell (sh, or cmd.exe on Windows), returns its exit status
// and fills `output` with its standard output.
int RunCommand(std::string command, std::string& output);
// One argument of such a command, quoted for that shell.
std::string ShellQuote(const std::string& text);

}  // namespace orvanta::test
