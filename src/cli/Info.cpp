#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "cli/Commands.h"
#include "fs/PartitionTable.h"

namespace orvanta::cli {
namespace {

nlohmann::ordered_json ParamsJson(const VolumeParams& p) {
  return {{"SPF", p.SPF},
          {"SPC", p.SPC},
          {"RootSec", p.RootSec},
          {"RootStartSec", p.RootStartSec},
          {"ReserveSecStart", p.ReserveSecStart},
          {"Cluster0Start", p.Cluster0Start},
          {"firstFAT", p.firstFAT},
          {"secondFAT", p.secondFAT},
          {"mftStart", p.mftStart},
          {"mftMirrStart", p.mftMirrStart},
          {"mftSize", p.mftSize},
          {"indexSize", p.indexSize}};
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  SectorReader reader(options.source);
  if (!reader.IsDeviceAvailable()) {
    std::fprintf(stderr, "%s\n", reader.LastError().c_str());
    return 2;
  }
  const std::uint64_t sectors = reader.SizeSectors();
  const DiskPartitionTable table = ListSourcePartitions(reader, {});

  nlohmann::ordered_json out;
  out["source"] = options.source;
  out["sectors"] = sectors;
  out["size"] = Trim(FormatSize(sectors * kSectorSize));
  out["partitions"] = nlohmann::ordered_json::array();
  for (const PartitionInfo& part : table.partitions) {
    CurrentPartition current = part.SearchRange();
    VolumeState volume;
    const bool ok = ComputeVolumeParams(reader, current, volume, {});
    nlohmann::ordered_json row{{"label", part.label},
                               {"fs", FsKindText(current.fs)},
                               {"start", part.startSector},
                               {"end", part.endSector},
                               {"logical", part.logical},
                               {"gpt", part.gpt},
                               {"volumeStart", current.startSector},
                               {"paramsValid", ok}};
    if (ok) row["params"] = ParamsJson(volume.params);
    if (volume.usedBackupBootSector) row["usedBackupBootSector"] = true;
    out["partitions"].push_back(std::move(row));
  }

  if (options.json) {
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  std::cout << "Source:  " << options.source << '\n'
            << "Size:    " << sectors << " sectors (" << out["size"].get<std::string>() << ")\n";
  if (table.partitions.empty()) std::cout << "No partition table and no volume found.\n";
  for (const auto& row : out["partitions"]) {
    std::cout << '\n'
              << row["label"].get<std::string>() << "  start " << row["start"] << "  end "
              << row["end"] << '\n';
    if (!row["paramsValid"].get<bool>()) {
      std::cout << "  volume parameters: not available (boot sector unusable)\n";
      continue;
    }
    for (const auto& [key, value] : row["params"].items())
      if (value.get<std::uint64_t>() != 0) std::cout << "  " << key << " = " << value << '\n';
  }
  return 0;
}

}  // namespace orvanta::cli
