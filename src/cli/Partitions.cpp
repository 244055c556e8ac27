#include "cli/Partitions.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Terminal.h"
#include "fs/VolumeIdentity.h"
#include "scan/PartitionSearch.h"

namespace orvanta::cli {
namespace {

// The bytes of one partition, from its first sector on, for reading its volume label.
class PartitionSource final : public BlockSource {
 public:
  PartitionSource(std::shared_ptr<BlockSource> disk, std::uint64_t first, std::uint64_t end)
      : disk_(std::move(disk)),
        offset_(first * kSectorSize),
        size_(std::min(end, disk_->SizeBytes() / kSectorSize) * kSectorSize -
              std::min(offset_, disk_->SizeBytes())) {}
  bool ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) override {
    if (byteOffset > size_ || out.size() > size_ - byteOffset) return false;
    return disk_->ReadAt(offset_ + byteOffset, out);
  }
  std::uint64_t SizeBytes() const override { return size_; }

 private:
  std::shared_ptr<BlockSource> disk_;
  std::uint64_t offset_, size_;
};

std::optional<SmpMode> ParseMode(const std::string& text) {
  if (text == "standard") return SmpMode::Standard;
  if (text == "advanced") return SmpMode::Advanced;
  if (text == "cylinder") return SmpMode::Cylinder;
  return std::nullopt;
}

}  // namespace

int RunPartitions(const PartitionsOptions& options) {
  const auto mode = ParseMode(options.search);
  if (!mode) return Fail("--search takes standard, advanced or cylinder");
  std::string error;
  const std::shared_ptr<BlockSource> source = OpenBlockSource(options.source, error);
  if (!source) return Fail(error);
  SectorReader reader = SectorReader::ForSource(source, options.source);
  const std::uint64_t total = reader.SizeSectors();
  if (total == 0) return Fail(NoPhysicalStorageMessage(0));

  DiskPartitionTable table = ListSourcePartitions(reader, {});
  // Sources other than disks report no geometry; the conventional translation is taken.
  PartitionSearchDisk disk{.diskNumber = 0,
                           .totalSectors = total,
                           .table = &table,
                           .cylinders = total / (255 * 63),
                           .tracksPerCylinder = 255,
                           .sectorsPerTrack = 63};
  TerminalProgress progress(isatty(STDERR_FILENO) != 0);
  PartitionSearchProgress observer(progress);
  PartitionSearchResult result;
  RunUntilDoneOrInterrupted([&](std::stop_token stop) {
    result =
        SearchMorePartitions(reader, disk, static_cast<int>(*mode), {.observer = &observer}, stop);
  });
  progress.EndLine();

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PartitionInfo& p : table.partitions) {
    PartitionSource part(source, p.startSector, p.endSector);
    const std::string volumeLabel = ReadVolumeIdentity(part).label;
    list.push_back({{"fs", p.fsName},
                    {"start", p.startSector},
                    {"end", p.endSector},
                    {"label", p.label},
                    {"volumeLabel", volumeLabel},
                    {"found", std::find(result.added.begin(), result.added.end(),
                                        static_cast<std::size_t>(p.index)) != result.added.end()}});
  }
  if (options.json) {
    std::cout << list.dump(2) << '\n';
    std::cerr << result.message << '\n';
    return 0;
  }
  for (const auto& p : list)
    std::cout << (p["found"].get<bool>() ? "  [found] " : "  [listed] ")
              << p["label"].get<std::string>() << "  start " << p["start"] << "  end " << p["end"]
              << "  " << p["fs"].get<std::string>()
              << (p["volumeLabel"].get<std::string>().empty()
                      ? ""
                      : "  \"" + p["volumeLabel"].get<std::string>() + "\"")
              << '\n';
  if (result.stopped) std::cout << "Stopped; the partitions found so far are kept.\n";
  std::cout << result.message << '\n';
  return 0;
}

}  // namespace orvanta::cli
