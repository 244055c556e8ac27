#include "storage/SectorReader.h"

#include <algorithm>

namespace orvanta {

std::shared_ptr<BlockSource> OpenBlockSource(const std::string& path, std::string& error) {
  return FileBlockSource::Open(path, error);
}

std::int64_t DeviceHandle::SetPosition(std::int64_t byteOffset, SeekOrigin origin) {
  const std::int64_t base = origin == SeekOrigin::Begin ? 0 : static_cast<std::int64_t>(position_);
  if (byteOffset < 0 && -byteOffset > base) return -1;
  position_ = static_cast<std::uint64_t>(base + byteOffset);
  return static_cast<std::int64_t>(position_);
}

bool DeviceHandle::Read(std::span<std::uint8_t> out) {
  const bool ok = source_->ReadAt(position_, out);
  position_ += out.size();
  return ok;
}

SectorReader::SectorReader(std::string devicePath, SourceOpener opener)
    : devicePath_(std::move(devicePath)), opener_(std::move(opener)) {}

SectorReader SectorReader::ForSource(std::shared_ptr<BlockSource> source, std::string label) {
  return SectorReader(std::move(label),
                      [source](const std::string&, std::string&) { return source; });
}

void SectorReader::SetCurrentDevicePath(std::string path) {
  CloseSharedHandle();
  devicePath_ = std::move(path);
}

std::shared_ptr<BlockSource> SectorReader::Open() {
  std::string error;
  auto source = opener_(devicePath_, error);
  std::lock_guard lock(mutex_);
  lastError_ = source ? std::string() : error;
  return source;
}

bool SectorReader::ReadSectors(std::uint32_t count, std::uint64_t lba,
                               std::span<std::uint8_t> buffer, bool useShared) {
  if (count == 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kSectorSize;
  if (buffer.size() < bytes) return false;
  if (lba > (UINT64_MAX >> 9)) return false;  // the byte offset would overflow 64 bits
  std::shared_ptr<DeviceHandle> shared;
  if (useShared) {
    std::lock_guard lock(mutex_);
    shared = sharedHandle_;
  }
  std::shared_ptr<BlockSource> source;
  if (shared) {
    source = std::shared_ptr<BlockSource>(shared, &shared->Source());
  } else {
    source = Open();
    if (!source) return false;
  }
  return source->ReadAt(lba * kSectorSize, buffer.first(bytes));
}

SalvagedRead SectorReader::ReadSectorsSalvaging(std::uint32_t count, std::uint64_t lba,
                                                std::span<std::uint8_t> buffer) {
  SalvagedRead result;
  if (ReadSectors(count, lba, buffer)) return result;
  if (!IsDeviceAvailable()) {
    result.sourceLost = true;
    result.unreadable = count;
    return result;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto sector = buffer.subspan(static_cast<std::size_t>(k) * kSectorSize, kSectorSize);
    if (!ReadSectors(1, lba + k, sector)) {
      std::fill(sector.begin(), sector.end(), std::uint8_t{0});
      ++result.unreadable;
    }
  }
  return result;
}

std::shared_ptr<DeviceHandle> SectorReader::OpenDevice() {
  if (activeMode == ActiveMode::Basic || activeMode == ActiveMode::Deep) {
    std::lock_guard lock(mutex_);
    if (sharedHandle_) return sharedHandle_;
  }
  auto source = Open();
  return source ? std::make_shared<DeviceHandle>(std::move(source)) : nullptr;
}

bool SectorReader::OpenSharedHandle() {
  {
    std::lock_guard lock(mutex_);
    if (sharedHandle_) return true;
  }
  auto source = Open();
  if (!source) return false;
  std::lock_guard lock(mutex_);
  if (!sharedHandle_) sharedHandle_ = std::make_shared<DeviceHandle>(std::move(source));
  return true;
}

void SectorReader::CloseSharedHandle() {
  std::lock_guard lock(mutex_);
  sharedHandle_.reset();
}

bool SectorReader::HasSharedHandle() const {
  std::lock_guard lock(mutex_);
  return sharedHandle_ != nullptr;
}

bool SectorReader::IsDeviceAvailable() {
  return Open() != nullptr;
}

std::uint64_t SectorReader::SizeSectors() {
  {
    std::lock_guard lock(mutex_);
    if (sharedHandle_) return sharedHandle_->Source().SizeBytes() / kSectorSize;
  }
  auto source = Open();
  return source ? source->SizeBytes() / kSectorSize : 0;
}

std::string SectorReader::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

}  // namespace orvanta
