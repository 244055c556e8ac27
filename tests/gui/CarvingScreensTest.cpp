// The Photo, Video and Signature Search screens driven through their three stages on the carving
// fixture: the checks of each stage, the files a search writes (the same as the command line's),
// what the screens show of them, Stop, and a source that goes away in the middle of a search.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <map>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "scan/CarveNaming.h"
#include "storage/BlockSource.h"
#include "ui/CCarveSearch.h"
#include "ui/CRawSearch.h"
#include "ui/CSigDuplicate.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::ui;
using orvanta::test::AppWithImage;

namespace {

// Two minutes, used for every wait on the end of a search.
constexpr int kSearchTimeoutMs = 120000;

fs::path Image() {
  return test::FixtureDir() / "carving.img";
}

// Any mode other than Photo and Video maps to the Signature button.
const char* ModeButton(Mode mode) {
  switch (mode) {
    case Mode::Photo:
      return "modePhoto";
    case Mode::Video:
      return "modeVideo";
    default:
      return "modeSignature";
  }
}

// Opens the mode's screen from the main window.
CCarveSearch* OpenScreen(AppWithImage& run, Mode mode) {
  // Returns null when the app does not start, or when no screen opens within 30 seconds.
  if (!run.Start()) return nullptr;
  QTest::mouseClick(run.window->findChild<QToolButton*>(ModeButton(mode)), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return run.window->ActiveScreen() != nullptr; }, 30000))
    return nullptr;
  // qobject_cast gives null when the active screen is not a carving screen, and the callers'
  // QVERIFY then fails.
  return qobject_cast<CCarveSearch*>(run.window->ActiveScreen());
}

// Selects the image's disk item in the drive tree.
bool SelectImage(CCarveSearch* screen, const fs::path& image = Image()) {
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  // Each tree row carries its drive item id under kDriveItemRole. The image's disk is the Disk
  // item whose device path equals the image's absolute path.
  QTreeWidgetItem* disk = test::FindItem(tree, [&](QTreeWidgetItem* i) {
    const auto& item = inventory.Tree().Item(i->data(0, DrivePane::kDriveItemRole).toULongLong());
    return item.kind == DriveItemKind::Disk && item.info &&
           fs::path(item.info->devicePath) == fs::absolute(image);
  });
  if (disk == nullptr) return false;
  tree->setCurrentItem(disk);
  return true;
}

void Click(QWidget* screen, const char* name) {
  QTest::mouseClick(screen->findChild<QPushButton*>(name), Qt::LeftButton);
}

// Every file under `root`, by its path relative to it, with its md5.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error_code form means a missing root ends the walk with an empty map instead of throwing.
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = test::Md5OfFile(entry.path());
  return files;
}

// What `orvanta-cli carve --mode photo --thorough` writes for the whole image.
std::map<std::string, std::string> CommandLinePhotos(const fs::path& dest) {
  std::string output;
  // Runs the command-line tool from the build folder with stderr merged into output, so a failed
  // run can be inspected.
  const int status = test::RunCommand(
      test::ShellQuote(std::string(ORVANTA_BUILD_DIR) + "/orvanta-cli") + " carve " +
          test::ShellQuote(Image().string()) + " --mode photo --thorough --dest " +
          test::ShellQuote(dest.string()) + " 2>&1",
      output);
  // A failed run returns one "<failed>" entry holding the output, so any comparison with it fails
  // and shows why.
  if (status != 0) return {{"<failed>", output}};
  return FilesUnder(dest / kProgramBaseName / "Photo Search");
}

// A search that ended early keeps every file it wrote: all of them are files of the whole
// search, and all but the one cut short where the search ended are whole. False otherwise.
bool KeptWhole(const std::map<std::string, std::string>& written,
               const std::map<std::string, std::string>& whole) {
  int cut = 0;
  // Example: written {a: x, b: y} and whole {a: x, b: z, c: w} give cut 1 with 2 of 3 files, so
  // the result is true. A file unknown to the whole search gives false at once.
  for (const auto& [relative, md5] : written) {
    if (!whole.contains(relative)) return false;
    if (whole.at(relative) != md5) ++cut;
  }
  // The size check excludes an empty result, and also a full one, since a search that ended early
  // has fewer files than the whole run.
  return !written.empty() && written.size() < whole.size() && cut <= 1;
}

// The type folder of a carved file's relative path ("General/AVI_001/x" -> "AVI").
QString TypeOf(const std::string& relative) {
  const QString folder = QString::fromStdString(fs::path(relative).parent_path().filename());
  // The part before the first underscore; a folder name without an underscore is returned whole.
  return folder.section('_', 0, 0);
}

// A source that fails every read and every open while `gone` is set, as a card pulled out of its
// reader; it goes away by itself after `readsBeforeGone` reads.
class VanishingSource final : public BlockSource {
 public:
  // State is shared by every source the opener makes, so one flag takes them all away at once.
  struct State {
    std::atomic<bool> gone{false};
    // -1 never vanishes on its own; 0 or more counts the reads still allowed.
    std::atomic<int> readsBeforeGone{-1};
    std::atomic<int> delayMs{0};
  };
  VanishingSource(std::shared_ptr<BlockSource> inner, std::shared_ptr<State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (state_->delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(state_->delayMs));
    // Example with readsBeforeGone 2: the first two reads succeed and count down to 0. The third
    // read finds 0, sets gone and fails, and the counter drops to -1, so it stops counting.
    if (state_->readsBeforeGone >= 0 && state_->readsBeforeGone-- == 0) state_->gone = true;
    // Once gone is cleared again, reads pass through to the real source.
    return !state_->gone && inner_->ReadAt(offset, out);
  }
  // The size still comes from the real source while gone is set.
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }

  static SourceOpener Opener(std::shared_ptr<State> state) {
    return [state](const std::string& path, std::string& error) -> std::shared_ptr<BlockSource> {
      // Opening also fails while gone is set, with an error text for the screen to show.
      if (state->gone) {
        error = "The source is gone";
        return nullptr;
      }
      auto inner = OpenBlockSource(path, error);
      return inner ? std::make_shared<VanishingSource>(inner, state) : nullptr;
    };
  }

 private:
  std::shared_ptr<BlockSource> inner_;
  std::shared_ptr<State> state_;
};

// Stage 0 -> 1 on the whole image, then a destination and Next; waits for the search's end.
bool RunSearch(CCarveSearch* screen, const fs::path& dest, bool& stopped,
               const std::function<void()>& atOptions = {}, const fs::path& image = Image()) {
  if (!SelectImage(screen, image)) return false;
  // The first Next leaves the drive stage; any other stage afterwards means the selection was
  // refused.
  Click(screen, "next");
  if (screen->CurrentStage() != CCarveSearch::Stage::Options) return false;
  // The hook changes options such as types or Thorough before the search starts.
  if (atOptions) atOptions();
  screen->findChild<QLineEdit*>("destination")->setText(QString::fromStdString(dest.string()));
  // The spy exists before the second Next, so even a very quick end is caught.
  QSignalSpy finished(screen, &CCarveSearch::searchFinished);
  Click(screen, "next");
  if (screen->CurrentStage() != CCarveSearch::Stage::Searching) return false;
  if (!finished.wait(kSearchTimeoutMs)) return false;
  // The signal's first argument says whether the search was stopped.
  stopped = finished.front().front().toBool();
  return true;
}

}  // namespace

class CarvingScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void stageChecks_data();
  void stageChecks();
  void thumbnails_data();
  void thumbnails();
  void photoSearchWritesWhatTheCommandLineWrites();
  void thumbnailListClearsAfter2000();
  void checkedTypesOnly_data();
  void checkedTypesOnly();
  void stopKeepsWhatWasWritten();
  void closingAsksToLeaveTheProgram();
  void programEndsDuringASearch();
  void sourceGoneRetryOrCancel_data();
  void sourceGoneRetryOrCancel();
};

void CarvingScreensTest::stageChecks_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("selectDrive");
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("end");
  QTest::addColumn<bool>("uncheckTypes");
  // Rows with "-" are refused in stage 0 and never reach the options; the others pass stage 0 and
  // are refused in stage 1.
  QTest::addColumn<QString>("destination");  // "-": stay in stage 0; "<missing>": absent folder
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("stage");
  const QString refused = Qs(kRangeRefusedText);
  const int photo = static_cast<int>(Mode::Photo), video = static_cast<int>(Mode::Video);
  // The fixture drive has 6010 sectors: the last row of the range set goes one past it, and the
  // others test empty, zero, reversed and too short ranges.
  QTest::newRow("no drive") << photo << false << "0"
                            << "6010" << false << "-" << Qs(texts::kNoDriveSelected) << 0;
  QTest::newRow("empty start") << photo << true << ""
                               << "6010" << false << "-" << Qs(carve_texts::kEnterStartSector) << 0;
  QTest::newRow("empty end") << photo << true << "0"
                             << "" << false << "-" << refused << 0;
  QTest::newRow("end 0") << video << true << "0"
                         << "0" << false << "-" << refused << 0;
  QTest::newRow("reversed") << photo << true << "500"
                            << "100" << false << "-" << refused << 0;
  QTest::newRow("one sector") << video << true << "100"
                              << "101" << false << "-" << refused << 0;
  QTest::newRow("past the drive")
      << photo << true << "0"
      << "6011" << false << "-"
      << "The value of 'End Sector' cannot be greater than the number of sectors of the Drive "
         "(6010)."
      << 0;
  QTest::newRow("no type checked") << video << true << "0"
                                   << "6010" << true << "<temp>"
                                   << "Please select at least one Extension type to continue "
                                      "recovery process."
                                   << 1;
  QTest::newRow("no destination") << photo << true << "0"
                                  << "6010" << false << "" << Qs(kNoDestinationText) << 1;
  QTest::newRow("missing destination")
      << video << true << "0"
      << "6010" << false << "<missing>" << Qs(kNoDestinationText) << 1;
}

void CarvingScreensTest::stageChecks() {
  QFETCH(int, mode);
  QFETCH(bool, selectDrive);
  QFETCH(QString, start);
  QFETCH(QString, end);
  QFETCH(bool, uncheckTypes);
  QFETCH(QString, destination);
  QFETCH(QString, message);
  QFETCH(int, stage);
  test::TempDir dir("carve-checks");
  AppWithImage run(Image());
  CCarveSearch* screen = OpenScreen(run, static_cast<Mode>(mode));
  QVERIFY(screen != nullptr);
  if (selectDrive) QVERIFY(SelectImage(screen));
  screen->findChild<QLineEdit*>("startSector")->setText(start);
  screen->findChild<QLineEdit*>("endSector")->setText(end);
  Click(screen, "next");
  if (destination != "-") {
    QCOMPARE(static_cast<int>(screen->CurrentStage()), 1);
    if (uncheckTypes) Click(screen, "uncheckAll");
    QString text = destination;
    if (destination == "<temp>") text = QString::fromStdString(dir.Path().string());
    if (destination == "<missing>") text = QString::fromStdString((dir.Path() / "none").string());
    screen->findChild<QLineEdit*>("destination")->setText(text);
    Click(screen, "next");
  }
  // Exactly one message, and it is the expected one: a refusal never adds a second prompt.
  QCOMPARE(run.prompter.Texts("message").value(0), message);
  QCOMPARE(run.prompter.Texts("message").size(), 1);
  QCOMPARE(static_cast<int>(screen->CurrentStage()), stage);
  QVERIFY(!screen->Running());
  // A refused search creates no program folder at the destination.
  QVERIFY(!fs::exists(dir.Path() / kProgramBaseName));
}

void CarvingScreensTest::thumbnails_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<QRect>("picture");  // where the picture lands on the 110 x 80 canvas
  // 220 x 80 scaled by 0.5 becomes 110 x 40, centred with 20 white rows above and below.
  QTest::newRow("wide: white rows above and below") << 220 << 80 << QRect(0, 20, 110, 40);
  // 40 x 160 scaled by 0.5 becomes 20 x 80, with (110 - 20) / 2 = 45 white columns on each side.
  QTest::newRow("tall: white columns beside") << 40 << 160 << QRect(45, 0, 20, 80);
  // 11 x 8 is scaled up 10 times to fill the whole 110 x 80 canvas.
  QTest::newRow("small pictures grow to fit") << 11 << 8 << QRect(0, 0, 110, 80);
}

void CarvingScreensTest::thumbnails() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(QRect, picture);
  test::TempDir dir("thumbs");
  const QString path = QString::fromStdString((dir.Path() / "p.png").string());
  QImage source(width, height, QImage::Format_RGB888);
  source.fill(Qt::black);
  QVERIFY(source.save(path));
  const QImage thumb = CRawSearch::MakeThumbnail(path);
  QCOMPARE(thumb.size(), QSize(CRawSearch::kThumbWidth, CRawSearch::kThumbHeight));
  // Every pixel is checked: black inside the expected rectangle, white everywhere else.
  for (int y = 0; y < thumb.height(); ++y)
    for (int x = 0; x < thumb.width(); ++x) {
      const bool inside = picture.contains(x, y);
      if (qGray(thumb.pixel(x, y)) != (inside ? 0 : 255))
        QFAIL(qPrintable(
            QString("pixel %1,%2 should be %3").arg(x).arg(y).arg(inside ? "black" : "white")));
    }
  // Bytes that are no picture give no thumbnail: the screen shows its placeholder.
  const fs::path broken = dir.Write("broken.jpg", "\xFF\xD8\xFF\xE0 not really a picture");
  QVERIFY(CRawSearch::MakeThumbnail(QString::fromStdString(broken.string())).isNull());
}

void CarvingScreensTest::photoSearchWritesWhatTheCommandLineWrites() {
  test::TempDir gui("carve-gui"), cli("carve-cli");
  AppWithImage run(Image());
  QList<QUrl> opened;
  // The opener records URLs instead of opening them, so the test can check what double-clicks
  // open.
  run.app.SetUrlOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  auto* screen = qobject_cast<CRawSearch*>(OpenScreen(run, Mode::Photo));
  QVERIFY(screen != nullptr);
  bool stopped = true;
  QVERIFY(RunSearch(screen, gui.Path(), stopped));
  QVERIFY(!stopped);
  // A finished search shows exactly one dialog, its end notice.
  QCOMPARE(run.prompter.Texts("dialog"), QStringList{"orvanta::ui::CMsgStand"});
  QCOMPARE(screen->CarveRoot(), gui.Path() / kProgramBaseName / "Photo Search");

  const auto written = FilesUnder(screen->CarveRoot());
  QVERIFY(written.size() > 50);
  // The screen's files, by relative path and md5, equal the command line's for the same image and
  // mode.
  QCOMPARE(written, CommandLinePhotos(cli.Path()));

  // One thumbnail per picture, each opening its own file.
  QListWidget* thumbs = screen->Thumbnails();
  QCOMPARE(thumbs->count(), static_cast<int>(written.size()));
  // Thumbnails are decoded after the search ends, so the checks wait until none are pending.
  QVERIFY(QTest::qWaitFor([&] { return screen->PendingThumbnails() == 0; }, 60000));
  QSet<qint64> pictures;
  for (int i = 0; i < thumbs->count(); ++i) {
    const QString path = thumbs->item(i)->data(CRawSearch::kPathRole).toString();
    QVERIFY(written.contains(fs::relative(path.toStdString(), screen->CarveRoot()).string()));
    QVERIFY(path.endsWith(thumbs->item(i)->text()));
    pictures << thumbs->item(i)->icon().cacheKey();
  }
  // Counts distinct icon cache keys, so more than half of the thumbnails must carry an icon of
  // their own.
  QVERIFY2(pictures.size() > thumbs->count() / 2, "most pictures of the fixture decode");
  // A double-click on a thumbnail opens the file path stored under kPathRole.
  emit thumbs->itemDoubleClicked(thumbs->item(3));
  QCOMPARE(opened.value(0).toLocalFile(), thumbs->item(3)->data(CRawSearch::kPathRole).toString());

  // Back and Next again: a fresh search beside the first, whose files stay as they were.
  Click(screen, "back");
  QCOMPARE(screen->CurrentStage(), CCarveSearch::Stage::Options);
  // Going back clears the thumbnails of the previous search.
  QCOMPARE(thumbs->count(), 0);
  QSignalSpy finished(screen, &CCarveSearch::searchFinished);
  Click(screen, "next");
  QVERIFY(finished.wait(kSearchTimeoutMs));
  // The second search gets a folder name with " (2)", so the first folder keeps its files
  // unchanged.
  QCOMPARE(screen->CarveRoot(), gui.Path() / kProgramBaseName / "Photo Search (2)");
  QCOMPARE(FilesUnder(screen->CarveRoot()), written);
  QCOMPARE(FilesUnder(gui.Path() / kProgramBaseName / "Photo Search"), written);
  Click(screen, "openContainingFolder");
  // The containing folder opened is the current search's root, not the first one.
  QCOMPARE(opened.last().toLocalFile(), QString::fromStdString(screen->CarveRoot().string()));
}

void CarvingScreensTest::thumbnailListClearsAfter2000() {
  // 2001 sectors, each the start of a JPEG: 2001 pictures of one sector.
  constexpr int kPictures = 2001;
  test::TempDir dir("carve-many");
  // One extra sector beyond the pictures; each of the first 2001 sectors holds only the JPEG start
  // bytes, at offset 0.
  test::ImageBuilder builder(kPictures + 1);
  for (int i = 0; i < kPictures; ++i) builder.PutText(i, 0, "\xFF\xD8\xFF\xE0");
  const fs::path image =
      dir.Write("many.img", std::string_view(reinterpret_cast<const char*>(builder.Bytes().data()),
                                             builder.Bytes().size()));
  fs::create_directory(dir.Path() / "out");
  AppWithImage run(image);
  auto* screen = qobject_cast<CRawSearch*>(OpenScreen(run, Mode::Photo));
  QVERIFY(screen != nullptr);
  bool stopped = true;
  QVERIFY(RunSearch(
      screen, dir.Path() / "out", stopped,
      [&] { screen->findChild<QCheckBox*>("thorough")->setChecked(false); }, image));
  QVERIFY(!stopped);
  QCOMPARE(static_cast<int>(FilesUnder(screen->CarveRoot()).size()), kPictures);
  // The 2001st picture appears alone, and the screen says why the others went.
  QCOMPARE(screen->Thumbnails()->count(), 1);
  // The numbering continues past the clearing: the last picture is number 2001.
  QCOMPARE(screen->Thumbnails()->item(0)->text(), QString("GNDR02001.jpg"));
  auto* notice = screen->findChild<QLabel*>("clearedNotice");
  QVERIFY(notice->isVisible());
  QCOMPARE(notice->text(),
           QString("To maintain the speed of recovery, thumbnails preview window is "
                   "cleared after every 2000 thumbnails."));
}

void CarvingScreensTest::checkedTypesOnly_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QStringList>("types");
  QTest::newRow("video") << static_cast<int>(Mode::Video) << QStringList{"AVI", "MKV"};
  QTest::newRow("signature") << static_cast<int>(Mode::Signature) << QStringList{"WAV", "ZIP"};
}

void CarvingScreensTest::checkedTypesOnly() {
  QFETCH(int, mode);
  QFETCH(QStringList, types);
  test::TempDir gui("carve-types");
  AppWithImage run(Image());
  QList<QUrl> opened;
  run.app.SetUrlOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  auto* screen = qobject_cast<CSigDuplicate*>(OpenScreen(run, static_cast<Mode>(mode)));
  QVERIFY(screen != nullptr);
  bool stopped = true;
  QVERIFY(RunSearch(screen, gui.Path(), stopped, [&] {
    auto* list = screen->findChild<QTreeWidget*>("typeList");
    // The check sits inside the hook, so a failure there aborts the hook; RunSearch still goes on
    // with whatever was set.
    QVERIFY(list->topLevelItemCount() > 10);
    // Sorted by extension, every type checked at first.
    for (int i = 1; i < list->topLevelItemCount(); ++i)
      QVERIFY(list->topLevelItem(i - 1)->text(0) <= list->topLevelItem(i)->text(0));
    QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
    // Everything is unchecked, then only the row's types are checked again, each matched by exact
    // name.
    Click(screen, "uncheckAll");
    for (const QString& type : types) {
      const auto found = list->findItems(type, Qt::MatchExactly, 0);
      QCOMPARE(found.size(), 1);
      found.front()->setCheckState(0, Qt::Checked);
    }
  }));
  QVERIFY(!stopped);
  const auto written = FilesUnder(screen->CarveRoot());
  std::map<QString, int> perType;
  // Files are counted per type folder prefix, across the General and Thorough passes together.
  for (const auto& [relative, md5] : written) ++perType[TypeOf(relative)];
  // Only the checked types, and both of them found (MKV also by the Thorough pass).
  QCOMPARE(static_cast<int>(perType.size()), types.size());
  auto* rows = screen->findChild<QTreeWidget*>("perTypeList");
  QCOMPARE(rows->topLevelItemCount(), types.size());
  for (int i = 0; i < rows->topLevelItemCount(); ++i) {
    const QString type = rows->topLevelItem(i)->text(CSigDuplicate::kFileTypes);
    QVERIFY(types.contains(type));
    QVERIFY(perType[type] > 0);
    // Each summary row's count equals the number of files written in that type's folders.
    QCOMPARE(rows->topLevelItem(i)->text(CSigDuplicate::kFilesFound).toInt(), perType[type]);
  }
  // The list of recovered files has one entry for every file written.
  QCOMPARE(screen->findChild<QListWidget*>("recoveredFiles")->count(),
           static_cast<int>(written.size()));

  // A type's row opens the folder of its last file, and for the Thorough pass's folder also the
  // General pass's folder of the type.
  for (int i = 0; i < rows->topLevelItemCount(); ++i) {
    opened.clear();
    QTreeWidgetItem* row = rows->topLevelItem(i);
    emit rows->itemDoubleClicked(row, 0);
    const fs::path last =
        row->data(CSigDuplicate::kFileTypes, CSigDuplicate::kPathRole).toString().toStdString();
    QVERIFY(fs::is_regular_file(last));
    QCOMPARE(opened.value(0).toLocalFile().toStdString(), last.parent_path().string());
    // Rows whose last file lies under the Thorough pass folder open two folders; the others open
    // one.
    if (last.parent_path().parent_path().filename() == kThoroughPassFolder)
      QCOMPARE(opened.size(), 2);
  }
}

void CarvingScreensTest::stopKeepsWhatWasWritten() {
  test::TempDir gui("carve-stop"), cli("carve-stop-cli");
  AppWithImage run(Image());
  auto* screen = qobject_cast<CRawSearch*>(OpenScreen(run, Mode::Photo));
  QVERIFY(screen != nullptr);
  auto state = std::make_shared<VanishingSource::State>();
  // Each read sleeps 300 ms, which keeps the search running long enough to stop it midway.
  state->delayMs = 300;  // a slow card: about four seconds for the General pass
  screen->SetSourceOpener(VanishingSource::Opener(state));
  QVERIFY(SelectImage(screen));
  Click(screen, "next");
  screen->findChild<QLineEdit*>("destination")
      ->setText(QString::fromStdString(gui.Path().string()));
  QSignalSpy finished(screen, &CCarveSearch::searchFinished);
  Click(screen, "next");
  // Waiting for a few thumbnails makes sure files exist before the stop.
  QVERIFY(QTest::qWaitFor([&] { return screen->Thumbnails()->count() > 5; }, kSearchTimeoutMs));
  // The size and number of the sector the search is at, of the range's end, in the pass.
  QVERIFY(QTest::qWaitFor(
      [&] {
        // The position label shows a size with two decimals and a unit, followed by the sector
        // number.
        return QRegularExpression(R"(^\(\d+\.\d\d [KMG]B\) \d+$)")
            .match(screen->findChild<QLabel*>("sectorPosition")->text())
            .hasMatch();
      },
      5000));
  QCOMPARE(screen->findChild<QLabel*>("ofTotal")->text(), QString("sectors  of  total 6010"));
  QCOMPARE(screen->findChild<QLabel*>("passText")->text(),
           QString("(Currently performing Search based on:  General Recovery Procedure)"));
  // Back is disabled while the search runs.
  QVERIFY(!screen->findChild<QPushButton*>("back")->isEnabled());
  // The queued answer confirms the stop question that follows.
  run.prompter.answers.push_back(true);
  Click(screen, "stopSearch");
  QCOMPARE(run.prompter.Texts("question"), QStringList{Qs(texts::kStopConfirmation)});
  QVERIFY(finished.wait(kSearchTimeoutMs));
  // true in the signal marks a stopped search.
  QVERIFY(finished.front().front().toBool());
  QCOMPARE(run.prompter.Texts("dialog"), QStringList{"orvanta::ui::CMsgStand"});

  // What was written stays: every file but the one cut short by the stop is the whole file.
  const auto written = FilesUnder(screen->CarveRoot());
  const auto whole = CommandLinePhotos(cli.Path());
  // The files of a stopped search are a strict subset of the whole run, with at most one cut
  // short.
  QVERIFY(KeptWhole(written, whole));
  QCOMPARE(screen->Thumbnails()->count(), static_cast<int>(written.size()));
}

void CarvingScreensTest::closingAsksToLeaveTheProgram() {
  AppWithImage run(Image());
  CCarveSearch* screen = OpenScreen(run, Mode::Video);
  QVERIFY(screen != nullptr);
  QSignalSpy leaving(&*run.window, &CKestrelDlg::exitRequested);
  // Escape does not leave the screen; No keeps it; Yes leaves the program after the review.
  QTest::keyClick(screen, Qt::Key_Escape);
  QVERIFY(screen->isVisible());
  // The first close is answered No and keeps the screen; the second is answered Yes.
  run.prompter.answers = {false, true};
  screen->close();
  QVERIFY(screen->isVisible());
  QCOMPARE(leaving.size(), 0);
  screen->close();
  QCOMPARE(run.prompter.Texts("question"),
           QStringList(2, "Do you want to exit from Orvanta for Memory Card?"));
  QCOMPARE(run.prompter.Texts("dialog"), QStringList{"orvanta::ui::CReview_Form"});
  QCOMPARE(leaving.size(), 1);
  // Back from the drive stage returns to the main window instead.
  AppWithImage again(Image());
  screen = OpenScreen(again, Mode::Photo);
  QVERIFY(screen != nullptr);
  Click(screen, "back");
  // Back from the drive stage closes the screen and leaves the main window shown.
  QVERIFY(QTest::qWaitFor([&] { return again.window->ActiveScreen() == nullptr; }, 5000));
  QVERIFY(again.window->isVisible());
}

void CarvingScreensTest::programEndsDuringASearch() {
  // The window goes while the worker runs, on a source that works and on one that went away: the
  // worker is stopped and joined before anything it reads is gone.
  for (const int readsBeforeGone : {-1, 2}) {
    test::TempDir gui("carve-end");
    AppWithImage run(Image());
    CCarveSearch* screen = OpenScreen(run, Mode::Video);
    QVERIFY(screen != nullptr);
    auto state = std::make_shared<VanishingSource::State>();
    state->delayMs = 200;
    screen->SetSourceOpener(VanishingSource::Opener(state));
    QVERIFY(SelectImage(screen));
    Click(screen, "next");
    screen->findChild<QLineEdit*>("destination")
        ->setText(QString::fromStdString(gui.Path().string()));
    state->readsBeforeGone = readsBeforeGone;
    Click(screen, "next");
    QVERIFY(screen->Running());
    // Gives the worker time to be in the middle of reads when the window goes.
    QTest::qWait(800);
    // Destroying the window while the worker runs; the test passes if this neither crashes nor
    // hangs.
    run.window.reset();
  }
}

void CarvingScreensTest::sourceGoneRetryOrCancel_data() {
  QTest::addColumn<bool>("retry");
  QTest::newRow("retry after the source returns") << true;
  QTest::newRow("cancel") << false;
}

void CarvingScreensTest::sourceGoneRetryOrCancel() {
  QFETCH(bool, retry);
  test::TempDir gui("carve-gone"), cli("carve-gone-cli");
  AppWithImage run(Image());
  auto* screen = qobject_cast<CRawSearch*>(OpenScreen(run, Mode::Photo));
  QVERIFY(screen != nullptr);
  auto state = std::make_shared<VanishingSource::State>();
  screen->SetSourceOpener(VanishingSource::Opener(state));
  // The source goes away after four blocks of the General pass.
  run.prompter.onExec = [&](QDialog& dialog) {
    // When the removed-media dialog appears in the retry case, the source comes back, so the
    // retried reads succeed.
    if (QString(dialog.metaObject()->className()).endsWith("CMediaRemoved") && retry)
      state->gone = false;
  };
  // The first result answers the removed-media dialog; the second accepts the end notice.
  run.prompter.dialogResults = {retry ? CMediaRemoved::kRetryOnce : CMediaRemoved::kCancelSearching,
                                QDialog::Accepted};
  bool stopped = false;
  // Set at the options stage, so the first four reads of the search succeed and the fifth finds
  // the source gone.
  QVERIFY(RunSearch(screen, gui.Path(), stopped, [&] { state->readsBeforeGone = 4; }));
  QCOMPARE(run.prompter.Texts("dialog"),
           (QStringList{"orvanta::ui::CMediaRemoved", "orvanta::ui::CMsgStand"}));
  // Retrying continues the search to its end; cancelling reports it as stopped.
  QCOMPARE(stopped, !retry);
  const auto written = FilesUnder(screen->CarveRoot());
  const auto whole = CommandLinePhotos(cli.Path());
  if (retry) {
    // After a retry, nothing is lost: the files equal the whole command-line run.
    QCOMPARE(written, whole);
  } else {
    // What was found before the source went away is kept.
    QVERIFY(KeptWhole(written, whole));
  }
  // Either way, there is one thumbnail for every file written.
  QCOMPARE(screen->Thumbnails()->count(), static_cast<int>(written.size()));
}

QTEST_MAIN(CarvingScreensTest)
#include "CarvingScreensTest.moc"
