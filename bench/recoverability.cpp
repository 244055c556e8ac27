// What working out the condition of deleted files adds to a Basic Search: the search as it runs
// now (the condition included) against the condition step alone, on the images named by
// ORVANTA_BENCH_IMAGES (colon-separated; each a volume without a partition table, such as the
// FAT32 and NTFS images of basic-vs-tsk.sh). The search without the step takes the difference.
#include "scan/Recoverability.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fs/PartitionTable.h"
#include "scan/BasicSearch.h"

namespace {

using namespace orvanta;

bool Select(SearchSession& session) {
  const auto table = ListSourcePartitions(session.reader, {});
  if (table.count() == 0) return false;
  const PartitionInfo& p = table.partitions[0];
  session.partition = p.SearchRange("Basic Search");
  session.partition.totalSectors = p.endSector - p.startSector;
  return true;
}

void BasicSearchWithCondition(benchmark::State& state, std::string image) {
  for (auto _ : state) {
    SectorReader reader(image);
    SearchSession session(reader);
    if (!Select(session)) return state.SkipWithError("no volume");
    RunBasicSearch(session, {}, {});
  }
}

void ConditionStepAlone(benchmark::State& state, std::string image) {
  SectorReader reader(image);
  SearchSession session(reader);
  if (!Select(session)) return state.SkipWithError("no volume");
  RunBasicSearch(session, {}, {});
  for (auto _ : state) AssessDeletedFiles(session);
}

}  // namespace

int main(int argc, char** argv) {
  const char* images = std::getenv("ORVANTA_BENCH_IMAGES");
  std::stringstream list(images ? images : "");
  for (std::string image; std::getline(list, image, ':');) {
    if (image.empty()) continue;
    benchmark::RegisterBenchmark(("BasicSearch/" + image).c_str(), BasicSearchWithCondition, image)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ConditionStep/" + image).c_str(), ConditionStepAlone, image)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
