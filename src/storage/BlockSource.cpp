#include "storage/BlockSource.h"

#include <algorithm>
#include <thread>

namespace orvanta {

bool MemoryBlockSource::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) {
  if (byteOffset >= bytes_.size()) return false;
  const std::size_t available = bytes_.size() - static_cast<std::size_t>(byteOffset);
  const std::size_t n = std::min(available, out.size());
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(byteOffset), n, out.begin());
  return n == out.size();
}

bool FaultInjectingSource::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) {
  if (reads_.fetch_add(1) >= vanishAfter_) return false;
  if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  const std::uint64_t first = byteOffset / kSectorSize;
  const std::uint64_t last = (byteOffset + std::max<std::size_t>(out.size(), 1) - 1) / kSectorSize;
  const auto hit = failing_.lower_bound(first);
  if (hit != failing_.end() && *hit <= last) return false;
  return inner_->ReadAt(byteOffset, out);
}

}  // namespace orvanta
