#pragma once
// Byte sources that the sector reader reads from. There is no write operation on purpose: the
// medium being recovered is never written.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvanta {

constexpr std::uint32_t kSectorSize = 512;

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Reads out.size() bytes from byteOffset. Returns false when the read fails or delivers fewer
  // bytes (the part that was delivered stays in `out`, the rest is left as it was).
  virtual bool ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) = 0;
  virtual std::uint64_t SizeBytes() const = 0;
};

// A device or an image file, opened read-only and read at absolute offsets in one call that no
// other thread can interleave: open(2) and pread(2) on Linux; on Windows CreateFileW (sharing read
// and write with other openers, as a mounted volume needs) and ReadFile with the offset in its
// OVERLAPPED block, in whole sectors for devices ("\\.\PhysicalDrive1", "\\.\E:").
class FileBlockSource final : public BlockSource {
 public:
  // Returns null and sets `error` to a sentence naming the path and the reason on failure.
  static std::shared_ptr<FileBlockSource> Open(const std::string& path, std::string& error);
  ~FileBlockSource() override;
  FileBlockSource(const FileBlockSource&) = delete;
  FileBlockSource& operator=(const FileBlockSource&) = delete;

  bool ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) override;
  std::uint64_t SizeBytes() const override { return size_; }
  // The file descriptor on Linux, the HANDLE on Windows.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  FileBlockSource(std::intptr_t handle, std::uint64_t size, bool device = false)
      : handle_(handle), size_(size), device_(device) {}
  std::intptr_t handle_;
  std::uint64_t size_;
  [[maybe_unused]] bool device_;  // a raw device: reads must start and end on sector boundaries
};

// Bytes held in memory: tests and fuzz targets feed parsers through it.
class MemoryBlockSource final : public BlockSource {
 public:
  explicit MemoryBlockSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) override;
  std::uint64_t SizeBytes() const override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Wraps a source and makes chosen sectors fail, or the whole source vanish after a number of
// reads, to prove that scans and saving runs end cleanly on failing media.
class FaultInjectingSource final : public BlockSource {
 public:
  explicit FaultInjectingSource(std::shared_ptr<BlockSource> inner) : inner_(std::move(inner)) {}
  void FailSector(std::uint64_t lba) { failing_.insert(lba); }
  void VanishAfterReads(std::uint64_t reads) { vanishAfter_ = reads; }
  // Every read takes at least this long, as on a slow card.
  void DelayEachRead(std::chrono::microseconds delay) { delay_ = delay; }
  std::uint64_t Reads() const { return reads_.load(); }

  bool ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) override;
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }

 private:
  std::shared_ptr<BlockSource> inner_;
  std::set<std::uint64_t> failing_;
  std::uint64_t vanishAfter_ = UINT64_MAX;
  std::chrono::microseconds delay_{0};
  std::atomic<std::uint64_t> reads_{0};
};

}  // namespace orvanta
