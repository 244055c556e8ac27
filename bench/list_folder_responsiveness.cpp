// Listing a folder of many files in the Basic Search screen: how soon the first rows show, how
// long the whole list takes, and the longest time the window's event loop went without running
// while it was listed (what a user feels as a freeze; the goal is under 100 ms).
//
//   orvanta-bench-list-folder IMAGE FOLDER [FILES] [DEFINITIONS_DIR]
//
// IMAGE holds a volume with a folder named FOLDER in its root (bench/list-folder-100k.sh makes
// one of 100,000 files); the Basic Search runs on the image's first partition on the offscreen
// platform, then FOLDER is chosen in the result tree as a user would.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <filesystem>

#include "BasicScreen.h"
#include "ui/ResultBrowser.h"

using namespace orvanta;

namespace {

// The first index of a tree model's column 0 whose text is `name`, depth first.
QModelIndex FindNamed(const QAbstractItemModel* model, const QString& name) {
  std::vector<QModelIndex> pending;
  for (int i = 0; i < model->rowCount(); ++i) pending.push_back(model->index(i, 0));
  while (!pending.empty()) {
    const QModelIndex index = pending.back();
    pending.pop_back();
    if (index.data().toString() == name) return index;
    for (int i = 0; i < model->rowCount(index); ++i) pending.push_back(model->index(i, 0, index));
  }
  return {};
}

void WaitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE FOLDER [FILES] [DEFINITIONS_DIR]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string image = std::filesystem::absolute(argv[1]).string();
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const quint64 expected = argc > 3 ? std::stoull(argv[3]) : 0;

  QApplication qt(argc, argv);
  bench::BasicScreen window(image, argv[0], argc > 4 ? argv[4] : nullptr);
  ui::CBasicSearch* screen = window.Open();
  if (screen == nullptr) return 1;

  // The image's first partition (a bare volume is listed as one).
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  QTreeWidgetItem* partition = nullptr;
  for (QTreeWidgetItemIterator it(driveTree); *it != nullptr && partition == nullptr; ++it)
    if (inventory.Tree()
            .Item((*it)->data(0, ui::SearchScreen::kDriveItemRole).toULongLong())
            .kind == DriveItemKind::Partition)
      partition = *it;
  if (partition == nullptr) {
    std::fprintf(stderr, "no partition found on %s\n", image.c_str());
    return 1;
  }
  driveTree->setCurrentItem(partition);
  auto* browser = screen->findChild<ui::ResultBrowser*>("resultBrowser");
  bool scanned = false;
  QObject::connect(screen, &ui::SearchScreen::scanFinished, [&] { scanned = true; });
  QElapsedTimer scan;
  scan.start();
  screen->findChild<QPushButton*>("scanNow")->click();
  WaitFor([&] { return scanned; });
  WaitFor([&] { return !browser->Populating(); });  // the "Root" listing that starts by itself
  std::printf("Basic Search and root listing: %lld ms\n", static_cast<long long>(scan.elapsed()));

  auto* tree = screen->findChild<QTreeView*>("resultTree");
  const QModelIndex target = FindNamed(tree->model(), folder);
  if (!target.isValid()) {
    std::fprintf(stderr, "no folder %s in the result tree\n", argv[2]);
    return 1;
  }

  // A timer that should fire every 10 ms: the longest gap between two firings is the longest
  // time the window could not react.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, longestEnd = 0, firstRows = -1;
  int overGoal = 0;  // gaps over 100 ms
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now - last > 100) ++overGoal;
    if (now - last > longest) {
      longest = now - last;
      longestEnd = now;
    }
    last = now;
  });
  QObject::connect(&browser->Model(), &QAbstractItemModel::rowsInserted, [&] {
    if (firstRows < 0 && browser->Model().Files() > 0) firstRows = clock.elapsed();
  });
  bool populated = false;
  QObject::connect(browser, &ui::ResultBrowser::populated, [&] { populated = true; });
  clock.start();
  tick.start();
  tree->setCurrentIndex(target);
  WaitFor([&] { return populated; });
  const qint64 full = clock.elapsed();
  tick.stop();
  std::printf(
      "%llu files listed (%llu expected); first file rows after %lld ms; full list after %lld ms; "
      "longest event-loop gap %lld ms (ending at %lld ms); %d gaps over 100 ms\n",
      static_cast<unsigned long long>(browser->Model().Files()),
      static_cast<unsigned long long>(expected), static_cast<long long>(firstRows),
      static_cast<long long>(full), static_cast<long long>(longest),
      static_cast<long long>(longestEnd), overGoal);
  return expected != 0 && browser->Model().Files() != expected ? 1 : 0;
}
