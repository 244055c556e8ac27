// Tree assembly over a million folders: time and peak memory (getrusage).
//
// The folders form a random tree (each folder's parent is an earlier folder or the root) and
// are handed to the assembly in shuffled order, as a sector scan finds them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "base/Text.h"
#include "scan/FoundEntries.h"

namespace {

std::vector<orvanta::EntryRecord> MakeFolders(std::size_t count) {
  std::mt19937_64 random(20261213);
  std::vector<orvanta::EntryRecord> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t self = i + 3;  // cluster 2 holds the root directory
    const std::uint64_t parent =
        i < 64 ? 0 : std::uniform_int_distribution<std::uint64_t>(3, self - 1)(random);
    rows[i] =
        orvanta::EntryRecord{.name = orvanta::FromUtf8(orvanta::Format("Folder %zu", i % 5000)),
                             .sector = 1000 + self * 8,
                             .self = self,
                             .parent = parent,
                             .date = 0x5A21,
                             .time = 0x6000};
  }
  // A few lost folders whose parents were never found.
  for (std::size_t i = 0; i < count / 1000; ++i) rows[count - 1 - i].parent = count + 100 + i;
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_AssembleTree(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<orvanta::EntryRecord> rows = MakeFolders(count);
  std::uint64_t placed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto found = std::make_unique<orvanta::FoundEntries>();
    for (const auto& row : rows) orvanta::AddFoundFolder(found->directories, row);
    state.ResumeTiming();
    orvanta::AssemblyOptions options;
    options.variant = orvanta::AssemblyVariant::FatExfat;
    options.fs = orvanta::FsKind::Fat32;
    orvanta::AssembleTree(*found, options);
    placed = found->folderNodes.placedCount;
    state.PauseTiming();
    found.reset();
    state.ResumeTiming();
  }
  state.counters["folders"] = static_cast<double>(count);
  state.counters["placed"] = static_cast<double>(placed);
  state.counters["peak_MiB"] = PeakMiB();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(BM_AssembleTree)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
