// Loading a scanning log of many folders from a search screen: how long the load takes and the
// longest time the window's event loop went without running (what a user feels as a freeze).
//
//   orvanta-bench-load-log IMAGE [FOLDERS] [DEFINITIONS_DIR]
//
// IMAGE is a disk image with a FAT32 partition 1 (tests/fixtures sample-card.img); the log keeps
// its partition with FOLDERS (default 100000) made-up folders in a random tree, written first with
// the engine, then loaded through the Basic Search screen on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <random>

#include "BasicScreen.h"
#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "scan/BasicSearch.h"
#include "scan/FoundEntries.h"
#include "scanlog/LogSource.h"

using namespace orvanta;

namespace {

bool WriteBigLog(const std::string& image, std::size_t folders, const std::string& path) {
  SectorReader reader(image);
  const DiskPartitionTable table = ListSourcePartitions(reader, {});
  if (table.count() == 0) return false;
  SearchSession session(reader);
  const PartitionInfo& p = table.partitions[0];
  session.partition = {.fs = FsKindOf(p.fsName),
                       .modeName = "Basic Search",
                       .startSector = p.startSector,
                       .endSector = p.endSector,
                       .baseStartSector = p.startSector};
  session.partition.totalSectors = p.endSector - p.startSector;
  session.partition.sizeBytes = session.partition.totalSectors * kSectorSize;
  RunBasicSearch(session, {}, {});
  FoundEntries fresh;
  std::mt19937_64 random(20261214);
  for (std::size_t i = 0; i < folders; ++i) {
    const std::uint64_t self = i + 3;
    const std::uint64_t parent =
        i < 64 ? 0 : std::uniform_int_distribution<std::uint64_t>(3, self - 1)(random);
    AddFoundFolder(fresh.directories, EntryRecord{.name = FromUtf8(Format("Folder %zu", i)),
                                                  .sector = 1000 + self * 8,
                                                  .self = self,
                                                  .parent = parent,
                                                  .date = 0x5A21,
                                                  .time = 0x6000});
  }
  AssembleTree(fresh, {.fs = session.partition.fs});
  session.found = std::move(fresh);
  if (const auto written = WriteLogOfSearch(path, image, 1, session, ActiveMode::Basic); !written) {
    std::fprintf(stderr, "%s\n", written.error().what.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [FOLDERS] [DEFINITIONS_DIR]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string image = std::filesystem::absolute(argv[1]).string();
  const std::size_t folders = argc > 2 ? std::stoul(argv[2]) : 100000;
  const std::string log = std::filesystem::temp_directory_path() / "orvanta-bench-load.KVX";
  QElapsedTimer writing;
  writing.start();
  if (!WriteBigLog(image, folders, log)) return 1;
  std::printf("log of %zu folders written in %lld ms (%llu bytes)\n", folders,
              static_cast<long long>(writing.elapsed()),
              static_cast<unsigned long long>(std::filesystem::file_size(log)));

  QApplication qt(argc, argv);
  bench::BasicScreen window(image, argv[0], argc > 3 ? argv[3] : nullptr);
  ui::CBasicSearch* screen = window.Open();
  if (screen == nullptr) return 1;

  // A timer that should fire every 5 ms: the longest gap between two firings is the longest
  // time the window could not react.
  QElapsedTimer clock, total;
  qint64 last = 0, longest = 0;
  int updates = 0;
  for (auto* bar : screen->findChildren<QProgressBar*>())
    QObject::connect(bar, &QProgressBar::valueChanged, [&] { ++updates; });
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  bool loaded = false;
  QObject::connect(screen, &ui::CBasicSearch::logLoaded, [&] { loaded = true; });
  clock.start();
  tick.start();
  total.start();
  screen->LoadLog(QString::fromStdString(log));
  const qint64 returned = total.elapsed();
  while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf(
      "loaded in %lld ms; LoadLog returned after %lld ms; longest "
      "event-loop gap %lld ms; %d "
      "progress-bar updates\n",
      static_cast<long long>(total.elapsed()), static_cast<long long>(returned),
      static_cast<long long>(longest), updates);
  std::filesystem::remove(log);
  return 0;
}
