#pragma once
// Read-only sector access to one source (a device node or an image file). All addressing is in
// 512-byte sectors counted from the start of the opened source.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "storage/BlockSource.h"

namespace orvanta {

// The active screen; only Basic and Deep Search share one open handle between their engines.
enum class ActiveMode { Main = 0, Basic = 1, Deep = 2, Photo = 3, Video = 4, Signature = 5 };

// What a scan says when its source disappeared under it.
inline constexpr const char* kSourceLostText =
    "The selected storage device is no longer available.";

// The outcome of a block read that falls back to single sectors.
struct SalvagedRead {
  std::uint32_t unreadable = 0;  // sectors that could not be read (zero-filled in the buffer)
  bool sourceLost = false;       // the source cannot be opened any more; the buffer is not usable
};

// Opens a source by path; returns null with a reason in `error` on failure.
using SourceOpener =
    std::function<std::shared_ptr<BlockSource>(const std::string& path, std::string& error)>;

std::shared_ptr<BlockSource> OpenBlockSource(const std::string& path, std::string& error);

enum class SeekOrigin { Begin, Current };

// An open read handle with a position, for scan loops that position once and read long runs.
class DeviceHandle {
 public:
  explicit DeviceHandle(std::shared_ptr<BlockSource> source) : source_(std::move(source)) {}
  // Returns the new position, or -1 when it would be negative.
  std::int64_t SetPosition(std::int64_t byteOffset, SeekOrigin origin);
  // Reads out.size() bytes at the position and advances it by what was asked.
  bool Read(std::span<std::uint8_t> out);
  BlockSource& Source() { return *source_; }

 private:
  std::shared_ptr<BlockSource> source_;
  std::uint64_t position_ = 0;
};

class SectorReader {
 public:
  explicit SectorReader(std::string devicePath, SourceOpener opener = OpenBlockSource);
  // A reader over a source that is already open (tests, fuzz targets, in-memory images).
  static SectorReader ForSource(std::shared_ptr<BlockSource> source, std::string label = "memory");

  const std::string& CurrentDevicePath() const { return devicePath_; }
  void SetCurrentDevicePath(std::string path);
  ActiveMode activeMode = ActiveMode::Basic;

  // Reads `count` sectors (at least 1) from `lba` into buffer (at least count * 512 bytes).
  // With useShared the shared handle is used when open; otherwise the source is opened and
  // closed for this one read.
  bool ReadSectors(std::uint32_t count, std::uint64_t lba, std::span<std::uint8_t> buffer,
                   bool useShared = true);

  // Reads `count` sectors like ReadSectors; when the block read fails, reads the block again
  // sector by sector so that one bad sector costs only itself (unreadable sectors become zeros).
  // A source that has gone away is reported instead of being read sector by sector.
  SalvagedRead ReadSectorsSalvaging(std::uint32_t count, std::uint64_t lba,
                                    std::span<std::uint8_t> buffer);

  // The shared handle in Basic and Deep Search when it is open, else a new handle (null on
  // failure, with LastError() saying why).
  std::shared_ptr<DeviceHandle> OpenDevice();
  // Opens the shared handle when it is not open. False when the source cannot be opened.
  bool OpenSharedHandle();
  void CloseSharedHandle();
  bool HasSharedHandle() const;
  // Opens the source without the sharing shortcut and closes it again.
  bool IsDeviceAvailable();

  // Size of the source in sectors (0 when it cannot be opened).
  std::uint64_t SizeSectors();
  std::string LastError() const;

 private:
  std::shared_ptr<BlockSource> Open();

  std::string devicePath_;
  SourceOpener opener_;
  mutable std::mutex mutex_;  // guards sharedHandle_ and lastError_ (readers run on workers)
  std::shared_ptr<DeviceHandle> sharedHandle_;
  std::string lastError_;
};

}  // namespace orvanta
