// The desktop application driven through its windows: start-up, the main window, the notices,
// a Basic Search and a Deep Search from the main window to files saved on disk, and the scanning
// log that keeps a search's results and brings them back.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "fs/PartitionTable.h"
#include "storage/BlockSource.h"
#include "ui/CBasicSearch.h"
#include "ui/CDeepSearch.h"
#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"
#include "ui/CSavingDlg.h"
#include "ui/Notices.h"
#include "ui/Prompter.h"
#include "ui/QtObservers.h"
#include "ui/ResultBrowser.h"
#include "ui/SavingDialogs.h"
#include "ui/Startup.h"

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::ui;
using orvanta::test::AppWithImage;
using orvanta::test::FindIndex;
using orvanta::test::FindItem;
using orvanta::test::OptionsWithDefinitions;

namespace {

// Saves a picture of a window for the manual when ORVANTA_SCREENSHOT_DIR is set.
void Screenshot(QWidget& window, const char* name) {
  // An unset or empty variable returns at once, so ordinary runs write no pictures. The bool from
  // save() is not checked, so a folder that cannot be written does not fail a test.
  const QString folder = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  window.grab().save(folder + "/" + name);
}

// A folder of a search screen's result tree, by its name.
QModelIndex ResultItem(QWidget* screen, const QString& name) {
  // Searches the result tree's model depth first, in row order, on column 0's display text. The
  // first folder with that name wins. An invalid index means no match, and callers test it with
  // isValid().
  return FindIndex(screen->findChild<QTreeView*>("resultTree")->model(),
                   [&](const QModelIndex& i) { return i.data().toString() == name; });
}

// A folder's check mark in the result tree, set as a click on its box sets it.
void SetChecked(const QModelIndex& folder) {
  // The index only hands out a const model, hence the const_cast. Going through the model's own
  // setData is what lets the parent's tri-state mark follow, which the tests check as
  // PartiallyChecked on "Root".
  const_cast<QAbstractItemModel*>(folder.model())->setData(folder, Qt::Checked, Qt::CheckStateRole);
}

// An index with no check data reads as 0, which is Qt::Unchecked.
Qt::CheckState CheckOf(const QModelIndex& folder) {
  return static_cast<Qt::CheckState>(folder.data(Qt::CheckStateRole).toInt());
}

// The browser of a search screen.
ResultBrowser* BrowserOf(QWidget* screen) {
  // Looked up by object name; a screen without a child of that name gives nullptr.
  return screen->findChild<ResultBrowser*>("resultBrowser");
}

// Selects a folder of the result tree, waits until the file list is populated and returns the
// names it shows, in list order.
QStringList FilesOf(QWidget* screen, const QModelIndex& folder) {
  // Making the folder current is what starts the browser's listing. This helper only waits for
  // that listing to end.
  ResultBrowser* browser = BrowserOf(screen);
  screen->findChild<QTreeView*>("resultTree")->setCurrentIndex(folder);
  // The wait runs the event loop for up to 60 s. On timeout a marker string is returned in place
  // of names, so a failed comparison shows the cause rather than an empty list.
  if (!QTest::qWaitFor([&] { return !browser->Populating(); }, 60000))
    return {"<population did not end>"};
  auto* list = screen->findChild<QTreeView*>("fileList");
  QStringList names;
  // Only the Name column is read, in model row order, so callers can compare against a list or
  // test membership.
  for (int i = 0; i < list->model()->rowCount(); ++i)
    names << list->model()->index(i, FileListModel::Name).data().toString();
  return names;
}

// The row of the file list showing `name`, as the view's index.
QModelIndex RowNamed(QWidget* screen, const QString& name) {
  // The first row whose Name column matches is returned. It is returned as the Name column's
  // index, so siblingAtColumn can reach the other columns of the same row. An invalid index means
  // no row has that name.
  auto* list = screen->findChild<QTreeView*>("fileList");
  for (int i = 0; i < list->model()->rowCount(); ++i)
    if (list->model()->index(i, FileListModel::Name).data().toString() == name)
      return list->model()->index(i, FileListModel::Name);
  return {};
}

// Collects the display text of every column from 0 to ColumnCount - 1 in order. The index may be
// any column of the row, because siblingAtColumn moves along it.
QStringList RowTexts(const QModelIndex& index) {
  QStringList texts;
  for (int c = 0; c < FileListModel::ColumnCount; ++c)
    texts << index.siblingAtColumn(c).data().toString();
  return texts;
}

// Starts the application on `image`, opens the Basic Search screen and scans the volume that
// starts at `start`.
SearchScreen* ScanImage(AppWithImage& run, const fs::path& image, std::uint64_t start) {
  // Each step that fails returns nullptr rather than failing here, so callers catch everything
  // with one QVERIFY on the result.
  if (!run.Start()) return nullptr;
  QTest::mouseClick(run.window->findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  // The Basic button first shows the loading window while drives are listed; the screen replaces
  // it later, so this waits up to 30 s.
  if (!QTest::qWaitFor([&] { return run.window->ActiveScreen() != nullptr; }, 30000))
    return nullptr;
  auto* screen = qobject_cast<SearchScreen*>(run.window->ActiveScreen());
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  // A partition row is matched by both the absolute path of the image and the start sector in that
  // disk's partition table. On an image with several volumes this picks the one asked for, for
  // example the FAT16 volume at 2048.
  QTreeWidgetItem* target = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, SearchScreen::kDriveItemRole).toULongLong());
    if (item.kind != DriveItemKind::Partition) return false;
    // diskNumber indexes the drive path list and is cast to size_t for that lookup.
    const auto& path = inventory.PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)];
    return fs::path(path) == fs::absolute(image) &&
           inventory.PartitionTable(item.diskNumber).partitions[item.partitionIndex].startSector ==
               start;
  });
  if (target == nullptr) return nullptr;
  driveTree->setCurrentItem(target);
  // The spy exists before the click, so a scan that finishes quickly still leaves its signal
  // recorded.
  QSignalSpy scanned(screen, &SearchScreen::scanFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  // Besides the signal arriving within 120 s, the screen must be in the Results stage; a scan that
  // ends in any other stage counts as a failure.
  if (!scanned.wait(120000) || screen->CurrentStage() != SearchScreen::Stage::Results)
    return nullptr;
  // The first listing ("Root") starts by itself.
  if (!QTest::qWaitFor([&] { return !BrowserOf(screen)->Populating(); }, 60000)) return nullptr;
  // Reached only when the listing of the top folder has finished too, so callers can read the file
  // list at once.
  return screen;
}

// Answers the destination window as a user would: types `folder` and presses OK. The result is
// the window's: a folder that cannot take the run leaves it open (Rejected here).
std::function<int(QDialog&)> TypeDestination(const QString& folder) {
  // The folder is captured by value because the lambda is stored in the Prompter and runs after
  // this function has returned.
  return [folder](QDialog& dialog) {
    auto* browse = qobject_cast<CSaveBrowse*>(&dialog);
    // Any other window met by this action is declined, so a misplaced action does not answer the
    // wrong question.
    if (browse == nullptr) return int(QDialog::Rejected);
    browse->Edit()->setText(folder);
    browse->findChild<QPushButton*>("ok")->click();
    // The window's own result is returned after OK. A folder that cannot take the run keeps the
    // window open with a result other than Accepted.
    return browse->result();
  };
}

// A folder's check box in a search screen's result tree.
void Check(QWidget* screen, const QString& folder) {
  // Fails quietly on an unknown name, since setData on an invalid index changes nothing.
  SetChecked(ResultItem(screen, folder));
}

// The files below `dir` by their path relative to it, with their MD5.
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
  // A folder that does not exist gives an empty map, which the tests use to show that nothing was
  // saved.
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  // Only regular files are counted, so empty folders made by a run do not appear. The std::map
  // keeps keys sorted, so two listings compare in a stable order.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).string()] = orvanta::test::Md5OfFile(e.path());
  return files;
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies the rows for the test
// of the same name, which reads them with QFETCH.
class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void commandLine_data();
  void commandLine();
  void passDuration_data();
  void passDuration();
  void missingDefinitionsEndStartupQuietly();
  void diagnosticsLogs();
  void mainWindowTextsAndClose();
  void notices();
  void basicSearchSavesCheckedFoldersByteExact();
  void deepSearchRebuildsACardWithoutBootSector();
  void savingQuestionsReachTheUiThreadAndCanBeAbandoned();
  void fileListRowsSavingAndOpening_data();
  void fileListRowsSavingAndOpening();
  void browserKeepsTheWindowLiveOnASlowSource();
  void fileTypeTexts_data();
  void fileTypeTexts();
  void openingWithoutAProgramSaysWhereTheFileIs();
  void savingWindowsFromDestinationToFinalNotice();
  void cancellingTheCountSavesNothing();
  void stopAsksAndEndsWithTheFilesSavedSoFar();
  void conflictDialogAnswers_data();
  void conflictDialogAnswers();
  void renamedPathTypedInTheConflictIsWhereTheFileLands();
  void backAfterAScanKeepsTheResultsInALog();
  void carvingTheUnclaimedSpaceAddsTheLostPhotos();
  void exitConfirmationAnswers();
  void longPathDialogAnswers();
};

// Each row gives the raw arguments and the log path, image list and all-disks flag that parsing
// must yield.
void ShellTest::commandLine_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("logPath");
  QTest::addColumn<QStringList>("images");
  QTest::addColumn<bool>("allDisks");
  // A log path wrapped in double quotes loses the quotes and keeps its inner space.
  QTest::newRow("quoted log") << QStringList{"\"/home/u/card scan.KVX\""} << "/home/u/card scan.KVX"
                              << QStringList{} << false;
  // A lone quote at either end is dropped.
  QTest::newRow("leading quote only")
      << QStringList{"\"/tmp/a.KVX"} << "/tmp/a.KVX" << QStringList{} << false;
  QTest::newRow("trailing quote only")
      << QStringList{"/tmp/a.KVX\""} << "/tmp/a.KVX" << QStringList{} << false;
  // A quote inside the path is kept. The spaces around the argument are not part of the expected
  // path.
  QTest::newRow("quote inside kept")
      << QStringList{"  /tmp/say\"hi\".KVX  "} << "/tmp/say\"hi\".KVX" << QStringList{} << false;
  // Both "--image value" and "--image=value" are accepted, and the images keep their order. This
  // row expects no log path.
  QTest::newRow("images and all disks")
      << QStringList{"--image", "a.img", "--image=b.img", "--all-disks"} << ""
      << QStringList{"a.img", "b.img"} << true;
  QTest::newRow("nothing") << QStringList{} << "" << QStringList{} << false;
}

// Every row must parse, so has_value() is checked before any field is read.
void ShellTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, logPath);
  QFETCH(QStringList, images);
  QFETCH(bool, allDisks);
  std::vector<std::string> args;
  // ParseCommandLine takes standard strings, so each QString is converted first.
  for (const QString& a : arguments) args.push_back(a.toStdString());
  const auto options = ParseCommandLine(args);
  QVERIFY(options.has_value());
  QCOMPARE(QString::fromStdString(options->PendingLogPath), logPath);
  QStringList got;
  for (const auto& image : options->images) got << QString::fromStdString(image);
  QCOMPARE(got, images);
  QCOMPARE(options->allDisks, allDisks);
}

// The seconds are split into hours, minutes and seconds: 125 s is 2 minutes 5 seconds, and 7203 s
// is 2 hours 3 seconds with the zero minutes left out.
void ShellTest::passDuration_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("seconds only") << 7 << " [ Basic Search ] :: 7 seconds ";
  // Zero still prints "0 seconds" rather than an empty text.
  QTest::newRow("zero") << 0 << " [ Basic Search ] :: 0 seconds ";
  QTest::newRow("minutes") << 125 << " [ Basic Search ] :: 2 minutes 5 seconds ";
  // Once hours appear, the expected text has a second space after the prefix.
  QTest::newRow("hours, no minutes") << 7203 << " [ Basic Search ] ::  2 hours 3 seconds ";
  // 3 * 3600 + 61 = 10861 s, which is 3 hours, 1 minute and 1 second.
  QTest::newRow("hours and minutes")
      << 3 * 3600 + 61 << " [ Basic Search ] ::  3 hours 1 minutes 1 seconds ";
}

// Both entry points must give the same text: one takes a duration, the other a start and an end
// time.
void ShellTest::passDuration() {
  QFETCH(int, seconds);
  QFETCH(QString, text);
  QCOMPARE(QString::fromStdString(
               PassDurationText(std::chrono::seconds(seconds), " [ Basic Search ] :: ")),
           text);
  // A default time_point is used as the start, so the end, start plus the seconds, differs from it
  // by exactly the row's seconds.
  const auto start = std::chrono::steady_clock::time_point{};
  QCOMPARE(QString::fromStdString(
               PassDuration(start, " [ Basic Search ] :: ", start + std::chrono::seconds(seconds))),
           text);
}

// An empty temporary folder stands as the definition folder, so the definition files cannot be
// found.
void ShellTest::missingDefinitionsEndStartupQuietly() {
  QTemporaryDir empty;
  ScriptedPrompter prompter;
  StartupOptions options;
  options.definitionFolder = empty.path().toStdString();
  CKestrelApp app(prompter, options);
  // Initialise returns a value only when start-up ends. The test needs exit code 0 and exactly one
  // message, which names the file it could not open.
  const auto exitCode = app.Initialise();
  QVERIFY(exitCode.has_value());
  QCOMPARE(*exitCode, 0);
  const QStringList messages = prompter.Texts("message");
  QCOMPARE(messages.size(), 1);
  QVERIFY2(messages.front().startsWith("Couldn't open source file: "),
           qPrintable(messages.front()));
}

void ShellTest::diagnosticsLogs() {
  QTemporaryDir state;
  // XDG_STATE_HOME points into a temporary folder, so the state folder resolves there. qputenv
  // changes the process environment for any later test as well.
  qputenv("XDG_STATE_HOME", state.path().toUtf8());
  const fs::path folder = StateFolder();
  QCOMPARE(QString::fromStdString(folder.string()), state.path() + "/orvanta");
  // The folder is removed before each pass, so a troubleshooting log from the tracing pass cannot
  // make the non-tracing pass look wrong.
  for (bool tracing : {false, true}) {
    fs::remove_all(folder);
    DiagnosticsLog log(folder, tracing);
    log.TraceText("listing /dev/sdz");
    log.ReportError("2TH", "R", "Loading connected devices ...", "P");
    std::ifstream errors(log.ErrorLogPath());
    std::string line;
    QVERIFY(std::getline(errors, line));
    // The logged line shows the fourth argument in brackets, then the first and second joined by a
    // slash, then the message.
    QVERIFY2(line.find("[P] 2TH/R: Loading connected devices ...") != std::string::npos,
             line.c_str());
    // The error log is written in both passes. The troubleshooting log exists only when tracing is
    // on.
    QCOMPARE(fs::exists(log.TroubleshootingLogPath()), tracing);
  }
  // The two log file names are fixed, whatever the tracing flag.
  QCOMPARE(QString::fromStdString(DiagnosticsLog(folder, false).ErrorLogPath().filename().string()),
           QString("Error_Log.txt"));
  QCOMPARE(QString::fromStdString(
               DiagnosticsLog(folder, false).TroubleshootingLogPath().filename().string()),
           QString("Troubleshooting_Log.txt"));
}

void ShellTest::mainWindowTextsAndClose() {
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, OptionsWithDefinitions());
  // A value from Initialise would mean start-up ended, so none must come back here.
  QVERIFY(!app.Initialise().has_value());
  CKestrelDlg window(app);
  window.show();
  QCOMPARE(window.windowTitle(), QString("Orvanta for Memory Card"));
  // Each pair gives a mode button's object name and its text. The caption label's object name is
  // the button's name plus "Caption", and the captions array is in the same order.
  const std::pair<const char*, const char*> modes[] = {{"modeBasic", "Basic"},
                                                       {"modeDeep", "Deep"},
                                                       {"modePhoto", "Photo"},
                                                       {"modeVideo", "Video"},
                                                       {"modeSignature", "Sig-raw"}};
  const char* captions[] = {"Basic Search", "Deep Search", "Photo Search", "Video Search",
                            "Signature Search"};
  // Five is the length of both arrays, so each button is checked against its own text and caption.
  for (std::size_t i = 0; i < 5; ++i) {
    auto* button = window.findChild<QToolButton*>(modes[i].first);
    QVERIFY2(button != nullptr, modes[i].first);
    QCOMPARE(button->text(), QString(modes[i].second));
    auto* caption = window.findChild<QLabel*>(QString(modes[i].first) + "Caption");
    QVERIFY(caption != nullptr);
    QCOMPARE(caption->text(), QString(captions[i]));
  }
  QCOMPARE(window.findChild<QLabel*>("commonDescription")->text(),
           QString("Photo, Video and Signature Search modes are use signature search algorithm to "
                   "find the various "
                   "file types regardless of file system structure of storage media."));
  // Only existence is checked here: each named push button must be in the window.
  for (const char* name : {"loadLog", "support", "aboutUs", "helpManual", "review", "copyEmail",
                           "copyUrl", "sendEmail", "openWebsite"})
    QVERIFY2(window.findChild<QPushButton*>(name) != nullptr, name);
  QCOMPARE(app.LogFilter(), QString("Scanning Log File (*.KVX)"));

  // Support and About run through the Prompter; Copy Email reports its success.
  QTest::mouseClick(window.findChild<QPushButton*>("support"), Qt::LeftButton);
  // Neither button opens a real window. Each passes its dialog to the Prompter, which records the
  // class name.
  QTest::mouseClick(window.findChild<QPushButton*>("aboutUs"), Qt::LeftButton);
  // The Prompter records, in order, the class name of every dialog it is asked to run, which lets
  // the test check which windows came up.
  QCOMPARE(prompter.Texts("dialog"),
           (QStringList{"orvanta::ui::CHelp", "orvanta::ui::CAbout_Dlg"}));
  QTest::mouseClick(window.findChild<QPushButton*>("copyEmail"), Qt::LeftButton);
  // The copy goes to the system clipboard and is then reported through a message.
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("support@orvanta.org"));
  QCOMPARE(prompter.Texts("message").last(), QString("Text copied successfully."));
  Screenshot(window, "main-window.png");

  // Closing asks once; No keeps the window, Yes shows the review prompt and ends with code 0.
  QSignalSpy exitSpy(&window, &CKestrelDlg::exitRequested);
  // answers feeds the yes/no questions in order. No keeps the window visible and emits nothing.
  prompter.answers = {false};
  window.close();
  QVERIFY(window.isVisible());
  QCOMPARE(exitSpy.count(), 0);
  // Yes emits exitRequested once, with exit code 0 as its first argument.
  prompter.answers = {true};
  window.close();
  QCOMPARE(exitSpy.count(), 1);
  QCOMPARE(exitSpy.front().front().toInt(), 0);
  // Each close asks the same question, so two closes record it twice.
  QCOMPARE(prompter.Texts("question"),
           (QStringList{"Do you want to exit from Orvanta for Memory Card?",
                        "Do you want to exit from Orvanta for Memory Card?"}));
  // After Yes, the review form is the last dialog that runs.
  QCOMPARE(prompter.Texts("dialog").last(), QString("orvanta::ui::CReview_Form"));
  // An empty unanswered list means every prompt found a scripted answer.
  QVERIFY(prompter.unanswered.isEmpty());
}

void ShellTest::notices() {
  // The text depends on the mode and on the two flags, as the rows below pin down for each
  // combination tested.
  QCOMPARE(CMsgStand::MainText(Mode::Basic, false, false),
           QString("Recovery is not possible in Basic Search Mode, use other search modes to "
                   "recover your data."));
  QCOMPARE(CMsgStand::MainText(Mode::Basic, true, true),
           QString("Recovery is stopped in Basic Search Mode, If your data is not recovered, use "
                   "other search modes to "
                   "recover your data."));
  QCOMPARE(CMsgStand::MainText(Mode::Deep, true, false),
           QString("Recovery is completed in Deep Search Mode, If your data is not recovered, use "
                   "other search modes "
                   "to recover your data."));
  // The Video and Photo modes use the sector-search texts rather than the recovery texts.
  QCOMPARE(CMsgStand::MainText(Mode::Video, true, false),
           QString("Searching of files in specified disk sectors is stopped."));
  QCOMPARE(CMsgStand::MainText(Mode::Photo, false, false),
           QString("Searching of files in specified disk sectors is completed."));

  // Retry with the box checked applies to the rest of the pass; Cancel Searching cancels.
  for (bool applyAll : {false, true}) {
    // A fresh dialog on each pass, so the check box state of one pass cannot leak into the next.
    CMediaRemoved removed;
    removed.findChild<QCheckBox*>()->setChecked(applyAll);
    // Retry/Continue with the box clear gives a single retry. With the box checked, the retry
    // holds for the rest of the pass. Neither requests cancelling.
    QTest::mouseClick(removed.findChild<QPushButton*>("retryContinue"), Qt::LeftButton);
    QVERIFY(!removed.CancelRequested());
    QCOMPARE(removed.Retry(),
             applyAll ? CMediaRemoved::RetryMode::ForRestOfPass : CMediaRemoved::RetryMode::Once);
  }
  // Cancel Searching sets the cancel request and leaves no retry mode.
  CMediaRemoved cancelled;
  QTest::mouseClick(cancelled.findChild<QPushButton*>("cancelSearching"), Qt::LeftButton);
  QVERIFY(cancelled.CancelRequested());
  QCOMPARE(cancelled.Retry(), CMediaRemoved::RetryMode::None);

  // The no-device notice retries once at a time and closes when a device turns up.
  CNoDevice_Rem_Media notice;
  // recheck returns true only on its second call. So the first retry finds no device and the
  // second finds one.
  int checks = 0;
  bool cancelledCalled = false;
  notice.recheck = [&] { return ++checks == 2; };
  notice.cancelled = [&] { cancelledCalled = true; };
  notice.show();
  // The second call is made while the first check is still pending. It must be ignored, so the
  // count settles at 1, not 2.
  notice.Retry();
  notice.Retry();  // ignored while the first retry waits
  // The check runs asynchronously, so the test waits up to 5 s for the counter.
  QTRY_COMPARE_WITH_TIMEOUT(checks, 1, 5000);
  QVERIFY(notice.isVisible());
  // This retry's check succeeds, which closes the notice.
  notice.Retry();
  QTRY_COMPARE_WITH_TIMEOUT(checks, 2, 5000);
  QVERIFY(!notice.isVisible());
  // Shown again so that Cancel can be tested. Cancel calls the cancelled callback and hides the
  // notice.
  notice.show();
  QTest::mouseClick(notice.findChild<QPushButton*>("cancel"), Qt::LeftButton);
  QVERIFY(cancelledCalled);
  QVERIFY(!notice.isVisible());

  // The loading window advances a position while it runs. The test waits for it to reach 4 and
  // expects an even value whenever it is read.
  CModeless1 loading;
  loading.Start();
  QTRY_VERIFY_WITH_TIMEOUT(loading.Position() >= 4, 2000);
  QCOMPARE(loading.Position() % 2, 0);
  loading.Stop();
}

void ShellTest::basicSearchSavesCheckedFoldersByteExact() {
  // The image holds an MBR whose first volume is the FAT16 volume described by its manifest.
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  QVERIFY2(fs::exists(image), "fixture images are unpacked by the 'images' test fixture");
  // The image's checksum is taken before any scan and compared at the end, proving that scanning
  // and saving only read it.
  const std::string checksumBefore = orvanta::test::Md5OfFile(image);
  const auto manifest = orvanta::test::LoadManifest(image);
  const auto& volume = manifest["volumes"][0];  // FAT16 at sector 2048: DOCS, PHOTOS, deleted TEMP
  // The start sector from the manifest must match the 2048 used to pick the partition row below.
  QCOMPARE(volume["start"].get<int>(), 2048);

  // run owns the Prompter, the application and the main window. The references below stay valid
  // for the rest of the test.
  AppWithImage run(image);
  QVERIFY(run.Start());
  ScriptedPrompter& prompter = run.prompter;
  CKestrelApp& app = run.app;
  CKestrelDlg& window = *run.window;

  // Basic: the loading window while the drives are listed, then the screen replaces the window.
  QTest::mouseClick(window.findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  // Right after the click the window is either still loading drives or already showing the screen,
  // depending on how fast the listing ends.
  QVERIFY(window.LoadingDrives() || window.ActiveScreen() != nullptr);
  // A second mode button pressed while loading must be ignored; ActiveMode being Basic afterwards
  // shows that it was.
  QTest::mouseClick(window.findChild<QToolButton*>("modePhoto"),
                    Qt::LeftButton);  // ignored while loading
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveScreen() != nullptr, 30000);
  auto* screen = qobject_cast<SearchScreen*>(window.ActiveScreen());
  QVERIFY(screen != nullptr);
  // The main window hides while a search screen is active, and the loading window is gone.
  QVERIFY(!window.isVisible());
  QVERIFY(!window.LoadingWindow()->isVisible());
  QCOMPARE(app.ActiveMode(), Mode::Basic);

  // The image is a "Disk Image" disk; its first partition is selected.
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  // "Physical Drives" is a row of the drive tree, found by its text.
  QVERIFY(FindItem(driveTree, [](QTreeWidgetItem* i) { return i->text(0) == "Physical Drives"; }) !=
          nullptr);
  // The image's first volume is found by disk path and start sector, in the same way ScanImage
  // finds its target.
  QTreeWidgetItem* partitionItem = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, SearchScreen::kDriveItemRole).toULongLong());
    if (item.kind != DriveItemKind::Partition) return false;
    const auto& path = inventory.PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)];
    return fs::path(path) == fs::absolute(image) &&
           inventory.PartitionTable(item.diskNumber).partitions[item.partitionIndex].startSector ==
               2048;
  });
  QVERIFY(partitionItem != nullptr);

  // Search More Partitions needs a disk: on "Physical Drives" it explains; on a partition it
  // searches the partition's disk, whose intact table gives nothing more.
  driveTree->setCurrentItem(
      FindItem(driveTree, [](QTreeWidgetItem* i) { return i->text(0) == "Physical Drives"; }));
  // Called directly with the top row selected. It only explains that a disk is needed, through a
  // message.
  screen->RequestSearchMorePartitions();
  QCOMPARE(prompter.Texts("message").last(),
           QString("Please select the Physical Drive to search deleted or missing Partitions."));
  driveTree->setCurrentItem(partitionItem);
  // Counted now so the search can be shown to have added no partition.
  const int partitionsBefore = partitionItem->parent()->childCount();
  // The next dialog the Prompter is asked to run is accepted, which lets the partition search go
  // ahead.
  prompter.dialogResults.push_back(QDialog::Accepted);
  // The spy exists before the click, so a quick search still leaves its signal recorded.
  QSignalSpy searched(screen, &SearchScreen::partitionSearchFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("searchMorePartitions"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(searched.count(), 1, 60000);
  // The signal's first argument is the result text, which must report that no further partition
  // was found.
  QVERIFY2(searched.first().first().toString().startsWith("No more partitions found"),
           qPrintable(searched.first().first().toString()));
  // The same text is also shown to the user as a message.
  QCOMPARE(prompter.Texts("message").last(), searched.first().first().toString());
  // The drive tree must be usable again once the search has ended.
  QVERIFY(driveTree->isEnabled());
  // The row is looked up afresh by disk path and start sector, so the checks that follow do not
  // rely on the earlier pointer.
  partitionItem = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, SearchScreen::kDriveItemRole).toULongLong());
    return item.kind == DriveItemKind::Partition &&
           fs::path(inventory.PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)]) ==
               fs::absolute(image) &&
           inventory.PartitionTable(item.diskNumber).partitions[item.partitionIndex].startSector ==
               2048;
  });
  QVERIFY(partitionItem != nullptr);
  // An intact table gives nothing new, so the disk keeps its partition count.
  QCOMPARE(partitionItem->parent()->childCount(), partitionsBefore);
  driveTree->setCurrentItem(partitionItem);

  // Save Data before a scan explains why it cannot save yet.
  screen->SaveData();
  // Before any scan, Save Data only explains, with this exact text.
  QCOMPARE(prompter.Texts("message").last(),
           QString("Saving function is not available at this step.\n\nTo save recovered data, "
                   "first you need to scan "
                   "the drive and recover the lost data.\n\nSelect the Drive from tree and click "
                   "next to continue."));

  // The spy exists before the click, so the end of the scan cannot be missed.
  QSignalSpy scanned(screen, &SearchScreen::scanFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 120000);
  // The screen must have moved to its Results stage once the scan finished.
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::Results);

  // "Root" is the volume's top folder, and DOCS and PHOTOS are two of its subfolders in the
  // fixture.
  const QModelIndex root = ResultItem(screen, "Root");
  const QModelIndex docs = ResultItem(screen, "DOCS");
  const QModelIndex photos = ResultItem(screen, "PHOTOS");
  QVERIFY(root.isValid() && docs.isValid() && photos.isValid());

  // The list shows the files of the selected folder.
  const QStringList listed = FilesOf(screen, photos);
  // Both photos must be in the listing. On failure, the whole listing is printed.
  QVERIFY2(listed.contains("IMG_0001.JPG") && listed.contains("IMG_0003.JPG"),
           qPrintable(listed.join(", ")));

  // Nothing checked: nothing to save.
  screen->SaveData();
  // With no check mark anywhere, Save Data explains rather than asking for a destination.
  QCOMPARE(
      prompter.Texts("message").last(),
      QString(
          "No item has been selected. Please select the item you want to save from left panel."));

  // Two folders checked: their parent becomes partly checked.
  SetChecked(docs);
  // Root also holds other entries, so checking two of its subfolders leaves it partly checked.
  SetChecked(photos);
  QCOMPARE(CheckOf(root), Qt::PartiallyChecked);
  Screenshot(*screen, "basic-search-results.png");

  // The tree shown again from a new arrangement (as while a scan runs) keeps the check marks,
  // the folders opened and closed, and the folder listed.
  auto* resultTree = screen->findChild<QTreeView*>("resultTree");
  // The top folder is open after the scan, so the state kept below starts out expanded.
  QVERIFY(resultTree->isExpanded(root));
  {
    // A fresh arrangement comes without the user's marks.
    SearchSession& session = *screen->Session();
    // foundMutex guards the session's found tree, which scanning workers also use, so the lock is
    // held while it is edited.
    const std::scoped_lock lock(session.foundMutex);
    // Clearing the top item's check in the session makes it look like a new arrangement without
    // the user's marks.
    session.found.tree.SetCheck(session.found.tree.FirstItem(), false);
  }
  // Handing the same session over again rebuilds the model, so marks, expansion and the current
  // folder can only survive if the browser carries them across.
  BrowserOf(screen)->SetSession(screen->Session());
  QTRY_VERIFY_WITH_TIMEOUT(!BrowserOf(screen)->Populating(), 60000);
  QCOMPARE(CheckOf(ResultItem(screen, "DOCS")), Qt::Checked);
  QCOMPARE(CheckOf(ResultItem(screen, "PHOTOS")), Qt::Checked);
  QCOMPARE(CheckOf(ResultItem(screen, "Root")), Qt::PartiallyChecked);
  QVERIFY(resultTree->isExpanded(ResultItem(screen, "Root")));
  // The folder that was current before the rebuild stays current.
  QCOMPARE(resultTree->currentIndex(), ResultItem(screen, "PHOTOS"));
  // (A folder listed is shown, so its parents open.)
  QVERIFY(FilesOf(screen, ResultItem(screen, "Root")).contains("PHOTOS"));
  // Collapsed before a second rebuild, to show that the browser keeps the user's choice rather
  // than always reopening the top folder.
  resultTree->collapse(ResultItem(screen, "Root"));
  BrowserOf(screen)->SetSession(screen->Session());
  QTRY_VERIFY_WITH_TIMEOUT(!BrowserOf(screen)->Populating(), 60000);
  QVERIFY(!resultTree->isExpanded(ResultItem(screen, "Root")));
  QCOMPARE(CheckOf(ResultItem(screen, "DOCS")), Qt::Checked);

  // The temporary folder and everything saved into it are removed when this object is destroyed.
  QTemporaryDir destination;
  // The action answers the destination window with a folder that does not exist yet. The saved
  // files are found below it afterwards, so the run creates it.
  prompter.dialogActions = {TypeDestination(destination.path() + "/recovered")};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  QTest::mouseClick(screen->findChild<QPushButton*>("saveData"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 120000);
  // The first argument of savingDone is the final text shown to the user.
  QCOMPARE(saved.front().front().toString(),
           QString("Recovered data has been saved successfully."));
  // Every dialog of the test so far, in the order they ran: the scan's notices, the destination
  // window and the open-folder question.
  QCOMPARE(prompter.Texts("dialog"),
           (QStringList{"orvanta::ui::SmpModeDialog", "orvanta::ui::CMsgStand",
                        "orvanta::ui::CSaveBrowse", "orvanta::ui::Open_Export_Folder"}));

  // The same folder that was typed into the destination window.
  const fs::path dest = destination.path().toStdString() + "/recovered";
  int compared = 0;
  // Files outside the two checked folders must not be saved. Inside them, files the manifest marks
  // as overwritten are neither required nor compared.
  for (const auto& file : volume["files"]) {
    const std::string path = file["path"];
    const bool inChecked = path.starts_with("/DOCS/") || path.starts_with("/PHOTOS/");
    if (!inChecked) {
      QVERIFY2(!test::FindSaved(dest, path), path.c_str());
      continue;
    }
    if (file.value("overwritten", false)) continue;
    const auto savedFile = test::FindSaved(dest, path);
    QVERIFY2(savedFile.has_value(), path.c_str());
    QCOMPARE(QString::fromStdString(orvanta::test::Md5OfFile(*savedFile)),
             QString::fromStdString(file["md5"].get<std::string>()));
    // Each compared file matched its manifest checksum byte for byte.
    ++compared;
  }
  // At least five files must be compared, so the loop cannot pass by skipping everything.
  QVERIFY(compared >= 5);
  // The deleted TEMP folder may surface under its deleted-entry name with a "_" first letter, so
  // neither name may be present.
  QVERIFY(!fs::exists(dest / "TEMP") && !fs::exists(dest / "_EMP"));
  QVERIFY(!fs::exists(dest / "README.TXT"));  // the root's files only when "Root" itself is checked
  // The image's checksum is unchanged by the scan and the save.
  QCOMPARE(orvanta::test::Md5OfFile(image), checksumBefore);

  // Back returns to the main window; the results are not kept, and the user does not want a log.
  prompter.threeWayAnswers = {PromptAnswer::No};
  // The keep-results question is answered No, so no log is written and the screen closes.
  QTest::mouseClick(screen->findChild<QPushButton*>("back"), Qt::LeftButton);
  QTRY_VERIFY(window.ActiveScreen() == nullptr);
  QVERIFY(window.isVisible());
  // With no screen active, the application is back in its main mode.
  QCOMPARE(app.ActiveMode(), Mode::Main);
  // Any prompt without a scripted answer would be listed, and the list is printed if it is not
  // empty.
  QVERIFY2(prompter.unanswered.isEmpty(), qPrintable(prompter.unanswered.join(" | ")));
}

void ShellTest::deepSearchRebuildsACardWithoutBootSector() {
  // The image holds a FAT32 card with neither a partition table nor a boot sector.
  const fs::path image = orvanta::test::FixtureDir() / "deep-fat32-noboot.img";
  QVERIFY2(fs::exists(image), "fixture images are unpacked by the 'images' test fixture");
  const std::string checksumBefore = orvanta::test::Md5OfFile(image);
  // The manifest is read with a second argument, which selects the manifest the deep tests use for
  // this image.
  const auto manifest = orvanta::test::LoadManifest(image, "deep");
  const auto& volume = manifest["volumes"][0];

  AppWithImage run(image);
  QVERIFY(run.Start());
  ScriptedPrompter& prompter = run.prompter;
  CKestrelApp& app = run.app;
  CKestrelDlg& window = *run.window;
  QTest::mouseClick(window.findChild<QToolButton*>("modeDeep"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveScreen() != nullptr, 30000);
  auto* screen = qobject_cast<CDeepSearch*>(window.ActiveScreen());
  QVERIFY(screen != nullptr);
  QCOMPARE(screen->windowTitle(), QString("Deep Search"));
  QCOMPARE(app.ActiveMode(), Mode::Deep);
  // The Deep Search screen labels its stop button "Stop Search".
  QCOMPARE(screen->findChild<QPushButton*>("stop")->text(), QString("Stop Search"));

  // The card has neither a table nor a boot sector: the whole image is offered; a scan needs a
  // file system named.
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  // A Disk row is matched through its device path. The info field is checked first, so rows
  // without it are skipped.
  QTreeWidgetItem* disk = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, SearchScreen::kDriveItemRole).toULongLong());
    return item.kind == DriveItemKind::Disk && item.info &&
           fs::path(item.info->devicePath) == fs::absolute(image);
  });
  QVERIFY(disk != nullptr);
  driveTree->setCurrentItem(disk);
  auto* fsChoice = screen->findChild<QComboBox*>("fsChoice");
  auto* startSector = screen->findChild<QLineEdit*>("startSector");
  auto* endSector = screen->findChild<QLineEdit*>("endSector");
  // Five file system choices are offered, one of which is "Unknown".
  QCOMPARE(fsChoice->count(), 5);
  fsChoice->setCurrentText("Unknown");
  // The default range covers the whole image, from sector 0 to the manifest's sector count.
  QCOMPARE(startSector->text(), QString("0"));
  QCOMPARE(endSector->text(), QString::number(volume["sectors"].get<int>()));
  // With "Unknown" chosen, the scan refuses, gives a message, and the screen stays in drive
  // selection.
  screen->ScanNow();
  QCOMPARE(prompter.Texts("message").last(),
           QString("Select file system type for recovery of selected drive."));
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::DriveSelection);

  // A range past the end of the drive is refused with its limits.
  fsChoice->setCurrentText("FAT32");
  // One sector past the drive's end must be refused, with a message naming the limits.
  endSector->setText(QString::number(volume["sectors"].get<int>() + 1));
  screen->ScanNow();
  QVERIFY2(prompter.Texts("message").last().startsWith(
               "The sectors to search must lie within the selected drive"),
           qPrintable(prompter.Texts("message").last()));
  // The valid end is restored before the real scan.
  endSector->setText(QString::number(volume["sectors"].get<int>()));

  QSignalSpy scanned(screen, &SearchScreen::scanFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 120000);
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::Results);
  // The session records the mode name the scan ran under.
  QCOMPARE(screen->Session()->partition.modeName, std::string("Deep Search"));

  const QModelIndex dcim = ResultItem(screen, "DCIM");
  const QModelIndex notes = ResultItem(screen, "Notes");
  const QModelIndex camera = ResultItem(screen, "100CAM");
  // The folders come from a card whose boot sector is missing, so finding them shows that the
  // search recovered the volume's layout.
  QVERIFY(dcim.isValid() && notes.isValid() && camera.isValid() &&
          ResultItem(screen, "Music").isValid());
  // The files of a folder are read through the geometry the search worked out.
  const QStringList listed = FilesOf(screen, camera);
  // Listing 100CAM reads its directory through the worked-out geometry, and both photos must show.
  QVERIFY2(listed.contains("IMG_0001.JPG") && listed.contains("IMG_0002.JPG"),
           qPrintable(listed.join(", ")));

  SetChecked(dcim);
  // Only DCIM and Notes are checked, so only files below them may be saved.
  SetChecked(notes);
  QTemporaryDir destination;
  prompter.dialogActions = {TypeDestination(destination.path() + "/recovered")};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  QTest::mouseClick(screen->findChild<QPushButton*>("saveData"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 120000);
  QCOMPARE(saved.front().front().toString(),
           QString("Recovered data has been saved successfully."));
  const fs::path dest = destination.path().toStdString() + "/recovered";
  int compared = 0;
  // Every manifest file outside the two checked folders must be missing from the destination.
  // Every file inside must be there with its checksum.
  for (const auto& file : volume["files"]) {
    const std::string path = file["path"];
    if (!path.starts_with("/DCIM/") && !path.starts_with("/Notes/")) {
      QVERIFY2(!test::FindSaved(dest, path), path.c_str());
      continue;
    }
    const auto savedFile = test::FindSaved(dest, path);
    QVERIFY2(savedFile.has_value(), path.c_str());
    QCOMPARE(QString::fromStdString(orvanta::test::Md5OfFile(*savedFile)),
             QString::fromStdString(file["md5"].get<std::string>()));
    ++compared;
  }
  // Exactly three files lie below DCIM and Notes in this fixture, so exactly three must have been
  // compared.
  QCOMPARE(compared, 3);

  // Save Log keeps the results ("KVX" is added to a name without extension).
  const QString logBase = destination.path() + "/card";
  // files answers the save-file dialog. The name has no extension, so ".KVX" is expected to be
  // added.
  prompter.files = {logBase};
  QTest::mouseClick(screen->findChild<QPushButton*>("saveLog"), Qt::LeftButton);
  // The log is written asynchronously, so the test waits for the success message for up to 30 s.
  QTRY_COMPARE_WITH_TIMEOUT(prompter.Texts("message").last(),
                            QString("The Recovery scanning Log has been saved successfully."),
                            30000);
  // Once a log holds the results, Back asks nothing; no three-way answer is queued for the Back
  // below.
  QVERIFY(screen->ResultsKept());
  const QString log = logBase + ".KVX";
  QVERIFY(QFileInfo::exists(log));
  QTest::mouseClick(screen->findChild<QPushButton*>("back"), Qt::LeftButton);
  QTRY_VERIFY(window.ActiveScreen() == nullptr);

  // The log brings the results back without scanning: what it lists is what the scan listed.
  const auto expectLoaded = [&]() {
    // A failing QTRY macro inside the lambda returns from the lambda only. QtTest has already
    // recorded the failure, so the test is still reported as failed.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CDeepSearch*>(window.ActiveScreen()) != nullptr, 30000);
    auto* loaded = qobject_cast<CDeepSearch*>(window.ActiveScreen());
    QTRY_COMPARE_WITH_TIMEOUT(loaded->CurrentStage(), SearchScreen::Stage::Results, 30000);
    QCOMPARE(prompter.Texts("message").last(),
             QString("The Recovery scanning Log  has been loaded successfully."));
    const QModelIndex cameraAgain = ResultItem(loaded, "100CAM");
    QVERIFY(cameraAgain.isValid() && ResultItem(loaded, "Notes").isValid());
    // The loaded log must list the same names, in the same order, as the scan did.
    QCOMPARE(FilesOf(loaded, cameraAgain), listed);
    // Each load ends back at the main window, so the lambda can be used again.
    QTest::mouseClick(loaded->findChild<QPushButton*>("back"), Qt::LeftButton);
    QTRY_VERIFY(window.ActiveScreen() == nullptr);
  };
  // From the main window: the log's mode opens the Deep Search screen.
  prompter.files = {log};
  // The log's mode decides the screen, so a Deep Search log opens the Deep Search screen from the
  // main window.
  QTest::mouseClick(window.findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  expectLoaded();
  // From the Basic Search screen: a Deep Search log is handed over to the Deep Search screen.
  QTest::mouseClick(window.findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveScreen() != nullptr, 30000);
  // The Basic Search screen is active before its Load Log button is pressed.
  QVERIFY(qobject_cast<CDeepSearch*>(window.ActiveScreen()) == nullptr);
  prompter.files = {log};
  // The Basic Search screen's Load Log receives a Deep Search log. The expectation below is that
  // it ends up on the Deep Search screen.
  QTest::mouseClick(window.ActiveScreen()->findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  expectLoaded();
  // A file that is not a scanning log is refused.
  const QString notALog = destination.path() + "/not-a-log.KVX";
  // A file with the log extension but other content.
  QFile junk(notALog);
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a scanning log");
  junk.close();
  prompter.files = {notALog};
  QTest::mouseClick(window.findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  // The content, not the extension, decides: the file is refused with this message.
  QVERIFY2(
      prompter.Texts("message").last().startsWith("The selected scanning log file is invalid."),
      qPrintable(prompter.Texts("message").last()));
  // A refused log leaves the main window with no screen and no drive loading started.
  QVERIFY(window.ActiveScreen() == nullptr && !window.LoadingDrives());
  QCOMPARE(orvanta::test::Md5OfFile(image), checksumBefore);
  QVERIFY2(prompter.unanswered.isEmpty(), qPrintable(prompter.unanswered.join(" | ")));
}

void ShellTest::savingQuestionsReachTheUiThreadAndCanBeAbandoned() {
  ScriptedPrompter prompter;
  // One scripted reply, a rename to the proposed name, answers the first conflict question.
  prompter.replaceReplies.push_back(
      {.answer = ReplaceAnswer::Rename, .newPath = "/dest/a_ov_0.txt"});
  QObject context;
  PrompterSaveDecisions decisions(prompter, &context);

  // A worker's question is answered on this thread while it runs its events.
  ReplaceReply reply;
  // Atomic because the worker writes it while this thread polls it.
  std::atomic<bool> done{false};
  // AskReplace blocks the worker until the question is answered on the UI thread. QTRY_VERIFY runs
  // this thread's events while polling, which lets the question be delivered and answered.
  std::thread asking([&] {
    reply = decisions.AskReplace("/dest/a.txt", "/dest/a_ov_0.txt");
    done = true;
  });
  QTRY_VERIFY(done.load());
  // Joined before reading reply, so the worker's write is complete and visible here.
  asking.join();
  // Both enum values are compared as ints.
  QCOMPARE(static_cast<int>(reply.answer), static_cast<int>(ReplaceAnswer::Rename));
  QCOMPARE(reply.newPath, std::string("/dest/a_ov_0.txt"));

  // A window that is closing runs no events: its worker's question is given up, not waited for,
  // and the answer stops the run.
  ReplaceReply abandoned;
  // The worker asks a second question that nothing will answer.
  std::thread waiting([&] { abandoned = decisions.AskReplace("/dest/b.txt", "/dest/b_ov_0.txt"); });
  // Sleeping runs no events, just as a closing window runs none, so the question stays unanswered
  // for those 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Abandon releases the waiting worker. Its reply carries cancel, which stops the saving run.
  decisions.Abandon();
  // The join returns only because Abandon released the worker.
  waiting.join();
  QVERIFY(abandoned.cancel);
  // Only the first question reached the Prompter. The abandoned one was never shown.
  QCOMPARE(prompter.Texts("replace").size(), 1);
}

void ShellTest::fileListRowsSavingAndOpening_data() {
  QTest::addColumn<QString>("image");
  // The folder whose listing must show a folder row named by the next column.
  QTest::addColumn<QString>("withSubfolder");  // a folder whose list shows a folder row
  QTest::addColumn<QString>("subfolder");
  QTest::addColumn<QString>("folder");  // the folder whose files are saved and opened
  QTest::addColumn<QStringList>("chosen");
  // OLDSUB was deleted and has no long name: its entry names it "_LDSUB".
  QTest::newRow("FAT32") << "fat32-hard.img"
                         << "ZEROHI"
                         << "_LDSUB"
                         << "ZEROHI"
                         << QStringList{"deleted high word 01.bin", "deleted high word 03.bin",
                                        "deleted high word 06.bin"};
  // On NTFS the top folder's listing holds the CHECKER folder, and CHECKER is also the folder
  // whose files are saved and opened.
  QTest::newRow("NTFS") << "ntfs-hard.img"
                        << "Root"
                        << "CHECKER"
                        << "CHECKER" << QStringList{"s_000.bin", "s_001.bin", "s_014.bin"};
}

void ShellTest::fileListRowsSavingAndOpening() {
  QFETCH(QString, image);
  QFETCH(QString, withSubfolder);
  QFETCH(QString, subfolder);
  QFETCH(QString, folder);
  QFETCH(QStringList, chosen);
  // The image file name comes from the data row and is found in the fixture folder.
  const fs::path path = orvanta::test::FixtureDir() / image.toStdString();
  QVERIFY2(fs::exists(path), "fixture images are unpacked by the 'images' test fixture");
  const auto manifest = orvanta::test::LoadManifest(path);
  const auto& volume = manifest["volumes"][0];
  // The manifest's files, keyed by path, for looking up a listed name's size, date and checksum.
  std::map<std::string, nlohmann::json> files;  // by path
  for (const auto& f : volume["files"]) files[f["path"].get<std::string>()] = f;
  // Builds "/<folder>/<name>" and looks it up. map::at throws for a path missing from the
  // manifest.
  const auto entry = [&](const QString& name) {
    return files.at("/" + folder.toStdString() + "/" + name.toStdString());
  };

  AppWithImage run(path);
  QList<QUrl> opened;
  // The opener records each URL and reports success, so no desktop program is started by the test.
  run.app.SetUrlOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  // The volume is chosen by the manifest's start sector.
  SearchScreen* screen = ScanImage(run, path, volume["start"].get<std::uint64_t>());
  QVERIFY(screen != nullptr);
  ResultBrowser* browser = BrowserOf(screen);
  auto* list = screen->findChild<QTreeView*>("fileList");
  // Six columns, in the header order checked below.
  QCOMPARE(list->model()->columnCount(), 6);
  QStringList headers;
  for (int c = 0; c < 6; ++c) headers << list->model()->headerData(c, Qt::Horizontal).toString();
  QCOMPARE(headers, (QStringList{"Name", "Type", "Size", "Date", "Time", "Condition"}));

  // Folder rows come first, typed "FOLDER", size 0.
  const QStringList withFolders = FilesOf(screen, ResultItem(screen, withSubfolder));
  QVERIFY2(withFolders.contains(subfolder), qPrintable(withFolders.join(", ")));
  const QModelIndex folderRow = RowNamed(screen, subfolder);
  // A folder row is typed "FOLDER" and shows size 0.
  QCOMPARE(folderRow.siblingAtColumn(FileListModel::Type).data().toString(), QString("FOLDER"));
  QCOMPARE(folderRow.siblingAtColumn(FileListModel::Size).data().toString(), QString("0"));
  // Once a file row has been seen, any later folder row fails the check. This proves that all
  // folder rows come first.
  bool filesBegun = false;
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    const bool isFolder = list->model()->index(i, 0).data(FileListModel::kFolderRole).toBool();
    QVERIFY2(!(isFolder && filesBegun), "a folder row after a file row");
    filesBegun = filesBegun || !isFolder;
  }

  // The files: type, size, date and time of the entry, and the caption.
  const QStringList listed = FilesOf(screen, ResultItem(screen, folder));
  for (const QString& name : chosen) {
    const auto& f = entry(name);
    // The manifest holds the modification time in ISO format.
    const QDateTime mtime = QDateTime::fromString(QString::fromStdString(f["mtime"]), Qt::ISODate);
    // The whole row is compared. For example, a time of 2021-03-05T14:07:09 shows as "05-MAR-2021"
    // and "14:07:09". The type "BIN File" follows the rule for an unlisted extension, as in
    // fileTypeTexts.
    QCOMPARE(RowTexts(RowNamed(screen, name)),
             (QStringList{name, "BIN File", QString::number(f["size"].get<qulonglong>()),
                          mtime.toString("dd-MMM-yyyy").toUpper(), mtime.toString("HH:mm:ss"),
                          QString()}));  // a live file has no condition
  }
  // For example, with 7 files and 1 folder in ZEROHI the caption reads "( ZEROHI )    7 Files, 1
  // Folders", with four spaces before the counts.
  const QString caption = QString("( %1 )    %2 Files, %3 Folders")
                              .arg(folder)
                              .arg(browser->Model().Files())
                              .arg(browser->Model().Folders());
  QCOMPARE(screen->findChild<QLabel*>("listCaption")->text(), caption);
  // The model's file count includes every file listed, so it is at least the number of chosen
  // rows.
  QVERIFY(browser->Model().Files() >= static_cast<quint64>(chosen.size()));
  // The data tag goes into the picture's name, for example "file-list-FAT32.png".
  Screenshot(*screen, qPrintable("file-list-" + QString(QTest::currentDataTag()) + ".png"));

  // Save: exactly the three selected rows, side by side, byte-exact.
  list->clearSelection();
  // Whole rows are added to the selection one at a time; the earlier clearSelection makes these
  // three the only ones.
  for (const QString& name : chosen)
    list->selectionModel()->select(RowNamed(screen, name),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTemporaryDir destination;
  run.prompter.dialogActions = {TypeDestination(destination.path() + "/three")};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  // false saves only the selected rows.
  screen->SaveRows(false);
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
  // The spy counts across both saves, so last() is the latest run's text.
  QCOMPARE(saved.last().first().toString(), QString("Recovered data has been saved successfully."));
  const fs::path three = destination.path().toStdString() + "/three";
  QStringList written;
  // The listing is not recursive, so the three files must lie side by side in the destination
  // rather than under their folder path.
  for (const auto& e : fs::directory_iterator(three))
    written << QString::fromStdString(e.path().filename().string());
  written.sort();
  // The data rows give the chosen names already sorted, so a sorted listing must equal them
  // exactly.
  QCOMPARE(written, chosen);
  for (const QString& name : chosen)
    QCOMPARE(orvanta::test::Md5OfFile(three / name.toStdString()),
             entry(name)["md5"].get<std::string>());

  // Save All: every file of the folder (the folder rows become folders).
  run.prompter.dialogActions = {TypeDestination(destination.path() + "/all")};
  // true saves every row of the folder, whatever the selection.
  screen->SaveRows(true);
  // The spy has already counted the first save, so the second makes two.
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
  const fs::path all = destination.path().toStdString() + "/all";
  int compared = 0;
  for (const auto& [filePath, f] : files) {
    // Only the folder's direct files count: for example, "/ZEROHI/x.bin" is checked, while
    // "/ZEROHI/OLDSUB/y.bin" is skipped because a slash follows the prefix. Overwritten files are
    // skipped too.
    const std::string prefix = "/" + folder.toStdString() + "/";
    if (!filePath.starts_with(prefix) || filePath.find('/', prefix.size()) != std::string::npos ||
        f.value("overwritten", false))
      continue;
    // A deleted FAT entry without a long name is saved under its "_" name.
    const auto savedFile = test::FindSaved(all, "/" + filePath.substr(prefix.size()));
    // The path below the folder is looked up in the destination.
    QVERIFY2(savedFile.has_value(), filePath.c_str());
    QCOMPARE(orvanta::test::Md5OfFile(*savedFile), f["md5"].get<std::string>());
    ++compared;
  }
  // At least three files must be compared, so the loop cannot pass by skipping everything.
  QVERIFY(compared >= 3);

  // Open (Enter on a row): a temporary copy with the file's bytes goes to the desktop; a second
  // opening hands over the same copy without writing it again.
  list->setCurrentIndex(RowNamed(screen, chosen.front()));
  // Focus puts the key press on the list, which opens the current row.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
  // The first opening must end before the second starts, so that the second can reuse the copy.
  QTRY_VERIFY(!browser->Opening());
  const fs::path copy = opened.front().toLocalFile().toStdString();
  // The temporary copy's name starts with "OVTC" and keeps the file's extension.
  QVERIFY2(copy.filename().string().starts_with("OVTC") && copy.extension() == ".bin",
           copy.c_str());
  QCOMPARE(orvanta::test::Md5OfFile(copy), entry(chosen.front())["md5"].get<std::string>());
  // The write time is recorded so that any rewrite by the second opening would show.
  const auto writtenAt = fs::last_write_time(copy);
  // A short pause, so a rewrite would get a later timestamp.
  QTest::qWait(20);
  browser->OpenSelected();
  QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 60000);
  // The second opening hands over the same URL.
  QCOMPARE(opened.last(), opened.first());
  // The unchanged write time proves the copy was not written again.
  QCOMPARE(fs::last_write_time(copy), writtenAt);
  // Opening a file leaves the screen enabled.
  QVERIFY(screen->isEnabled());

  // Leaving the screen removes the copies.
  run.prompter.threeWayAnswers = {PromptAnswer::No};
  // No to the keep-results question. Leaving the screen deletes the temporary copies.
  QTest::mouseClick(screen->findChild<QPushButton*>("back"), Qt::LeftButton);
  QTRY_VERIFY(run.window->ActiveScreen() == nullptr);
  QVERIFY(!fs::exists(copy));
  QVERIFY2(run.prompter.unanswered.isEmpty(), qPrintable(run.prompter.unanswered.join(" | ")));
}

void ShellTest::browserKeepsTheWindowLiveOnASlowSource() {
  const fs::path image = orvanta::test::FixtureDir() / "fat32-hard.img";
  std::string error;
  // The file source reports why it failed through error, which is printed if it is null.
  auto file = FileBlockSource::Open(image.string(), error);
  QVERIFY2(file != nullptr, error.c_str());
  // The wrapper passes reads through to the file, and can slow each read down on request.
  auto source = std::make_shared<FaultInjectingSource>(file);
  // The opener ignores the path and always returns the one wrapper, so every read of the session
  // goes through the delays set below.
  SectorReader reader(image.string(),
                      [source](const std::string&, std::string&) -> std::shared_ptr<BlockSource> {
                        return source;
                      });
  SearchSession session(reader);
  // Partitions are listed through the same reader, so the session reads the same wrapped source.
  const auto table = ListSourcePartitions(reader, {});
  QVERIFY(!table.partitions.empty());
  const auto& p = table.partitions.front();
  session.partition = p.SearchRange("Basic Search");
  // The Basic Search runs on this thread before any delay is set, so the scan itself is quick.
  QVERIFY(RunBasicSearch(session, {}, {}).scanned);
  // From here on each read waits 40 ms, so listing a folder takes long enough to measure.
  source->DelayEachRead(std::chrono::milliseconds(40));

  ScriptedPrompter prompter;
  CKestrelApp app(prompter, OptionsWithDefinitions());
  QVERIFY(!app.Initialise().has_value());
  QList<QUrl> opened;
  app.SetUrlOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  // A plain dialog hosts the browser's tree and list panes. The browser is parented to it and goes
  // with it.
  QDialog screen;
  screen.resize(900, 600);
  auto* browser = new ResultBrowser(app, &screen);
  auto* layout = new QHBoxLayout(&screen);
  layout->addWidget(browser->Tree());
  layout->addWidget(browser->ListPane());
  screen.show();

  // A 10 ms timer on the UI thread measures how long the event loop is kept from running.
  QElapsedTimer clock;
  qint64 last = 0, longestGap = 0;
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(10);
  // Each tick records the time since the previous tick. A blocked event loop shows up as one long
  // gap.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longestGap = std::max(longestGap, now - last);
    last = now;
    ++ticks;
  });
  // Resets the counters and restarts the clock. last is set to 0 to match the restarted clock, so
  // the first gap is measured from the restart.
  const auto measure = [&] {
    ticks = 0;
    longestGap = 0;
    clock.restart();
    last = 0;
    ticker.start();
  };

  // Listing "Root" (selected by itself): the window runs while the worker reads.
  measure();
  // Handing over the session starts listing the top folder on a worker.
  browser->SetSession(&session);
  // Populating is true right after the call, so the listing runs asynchronously.
  QVERIFY(browser->Populating());
  // The progress window is found by object name and is visible while listing.
  auto* populate = screen.findChild<CPopulate*>("CPopulate");
  QVERIFY(populate != nullptr && populate->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!browser->Populating(), 60000);
  ticker.stop();
  // At least five ticks, and no gap of 500 ms or more, show that the event loop kept running
  // throughout the slow listing.
  QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
  QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
  // The progress window hides when the listing ends.
  QVERIFY(!populate->isVisible());
  QVERIFY(browser->Model().Folders() >= 2 && browser->Model().Files() >= 1);

  // Cancel while a folder is listed: the rows so far stay and the window stays usable.
  source->DelayEachRead(std::chrono::milliseconds(400));
  const QModelIndex zerohi = ResultItem(&screen, "ZEROHI");
  QVERIFY(zerohi.isValid());
  browser->Tree()->setCurrentIndex(zerohi);
  // The first folder row appearing shows the listing has started delivering rows.
  QTRY_VERIFY_WITH_TIMEOUT(browser->Model().Folders() == 1, 10000);  // OLDSUB
  QVERIFY(browser->Populating());
  QTest::mouseClick(populate->findChild<QPushButton*>("cancel"), Qt::LeftButton);
  // Cancel hides the progress window at once, before the worker has ended.
  QVERIFY(!populate->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!browser->Populating(), 60000);
  // Rows already listed stay after cancelling. Fewer than 7 files shows the listing was cut short.
  QCOMPARE(browser->Model().Folders(), quint64{1});
  QVERIFY(browser->Model().Files() < 7);
  QVERIFY(browser->Tree()->isEnabled());

  // Opening a file: the opening window shows and the window keeps running.
  source->DelayEachRead(std::chrono::milliseconds(0));
  // Reads are quick again, so SPLIT is listed in full before a file is opened.
  browser->Tree()->setCurrentIndex(ResultItem(&screen, "SPLIT"));
  QTRY_VERIFY_WITH_TIMEOUT(!browser->Populating(), 60000);
  QVERIFY(browser->Model().Files() >= 24);
  auto* list = browser->List();
  // The row with the long file name is made current, so OpenSelected opens it.
  for (int i = 0; i < list->model()->rowCount(); ++i)
    if (list->model()->index(i, 0).data().toString() == "A long file name split across sectors.txt")
      list->setCurrentIndex(list->model()->index(i, 0));
  QVERIFY(list->currentIndex().isValid());
  // Each read now waits 300 ms, so the opening takes long enough to measure.
  source->DelayEachRead(std::chrono::milliseconds(300));
  measure();
  browser->OpenSelected();
  // Opening is true right after the call, so the file is read on a worker.
  QVERIFY(browser->Opening());
  // The opening window appears while the copy is made.
  QTRY_VERIFY(screen.findChild<COpenSingleFile*>("COpenSingleFile") != nullptr);
  QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
  ticker.stop();
  // At least ten ticks, and no gap of 500 ms or more, show that the window kept running during the
  // opening.
  QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
  QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
  // The copy handed over must match a known checksum for that file.
  QCOMPARE(orvanta::test::Md5OfFile(opened.front().toLocalFile().toStdString()),
           std::string("2dadb82a0d03f1e8b7c4e55ae73c8d63"));
  // The opening window is gone once the URL has been handed over.
  QVERIFY(screen.findChild<COpenSingleFile*>("COpenSingleFile") == nullptr);
  // The delay is set back to zero before the session and source are destroyed.
  source->DelayEachRead(std::chrono::milliseconds(0));
}

void ShellTest::fileTypeTexts_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("type");
  // ".html" has its own text, while ".htm" gets a different one.
  QTest::newRow("html") << "page.html"
                        << "HTML File";
  QTest::newRow("htm") << "page.htm"
                       << "Web file";
  // A name without a dot gets the plain "File".
  QTest::newRow("none") << "README"
                        << "File";
  // An extension without its own text is upper-cased before " File".
  QTest::newRow("unknown") << "thing.xyz"
                           << "XYZ File";
  // The lower-case ".jpg" still maps to "Image File", so extensions are matched without regard to
  // case.
  QTest::newRow("lower jpg") << "photo.jpg"
                             << "Image File";
  QTest::newRow("c source") << "main.c"
                            << "C++ file";
  // Only the part after the last dot counts, here "gz".
  QTest::newRow("last dot") << "archive.tar.gz"
                            << "Winzip File";
  QTest::newRow("text") << "notes.TXT"
                        << "Text file";
}

void ShellTest::fileTypeTexts() {
  QFETCH(QString, name);
  QFETCH(QString, type);
  // FileTypeText takes the file name and returns the type text.
  QCOMPARE(FileTypeText(name), type);
}

// A desktop with no program for the file and no file manager: the user learns where the file
// is instead of waiting for a window that never comes.
void ShellTest::openingWithoutAProgramSaysWhereTheFileIs() {
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, OptionsWithDefinitions());
  QList<QUrl> tried;
  // The opener fails every time, as on a desktop with no program for the file and no file manager.
  app.SetUrlOpener([&](const QUrl& url) {
    tried << url;
    return false;
  });
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // An empty file is enough, since only its path is handed to the opener.
  const QString file = dir.filePath("OVTC1.jpg");
  QFile out(file);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.close();

  // After both attempts fail, one message must end with the file's path.
  app.OpenInShell(file.toStdString());
  QCOMPARE(tried.size(), 2);  // the file, then its folder
  // The first attempt is the file itself.
  QCOMPARE(tried.front().toLocalFile(), file);
  const QStringList messages = prompter.Texts("message");
  QCOMPARE(messages.size(), 1);
  QVERIFY2(messages.front().endsWith(file), qPrintable(messages.front()));
}

// The destination window stays open on a folder that cannot be written and takes a second
// choice; the count runs behind its window; the saving window ends with its counters full and
// the final notice, whose "Open Containing Folder" opens the destination.
void ShellTest::savingWindowsFromDestinationToFinalNotice() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  const auto manifest = orvanta::test::LoadManifest(image);
  const auto& volume = manifest["volumes"][0];
  AppWithImage run(image);
  QList<QUrl> opened;
  run.app.SetUrlOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  Check(screen, "PHOTOS");
  // The number of PHOTOS files, including any in subfolders, is taken from the manifest. Each bool
  // adds 0 or 1.
  int photos = 0;
  for (const auto& f : volume["files"])
    photos += f["path"].get<std::string>().starts_with("/PHOTOS/");

  QTemporaryDir tmp;
  // "blocker/recovered" cannot be made, because "blocker" is a file.
  QFile blocker(tmp.filePath("blocker"));  // a file where a folder would have to be made
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString good = tmp.filePath("recovered");
  bool stayedOpen = false;
  QString filesCounter, totals, headline;
  // Two actions are queued: the first answers the destination window, the second answers the final
  // notice.
  run.prompter.dialogActions = {
      [&](QDialog& dialog) {
        // Both OK presses happen inside the same run of the destination window. The first leaves
        // it open, because its result is not Accepted.
        auto& browse = dynamic_cast<CSaveBrowse&>(dialog);
        browse.Edit()->setText(tmp.filePath("blocker/recovered"));
        browse.findChild<QPushButton*>("ok")->click();
        stayedOpen = browse.result() != QDialog::Accepted;
        browse.Edit()->setText(good);
        browse.findChild<QPushButton*>("ok")->click();
        return browse.result();
      },
      [&](QDialog& notice) {
        // The final notice is expected to be a child of the saving window. Its counters are read
        // before the notice closes.
        auto* saving = qobject_cast<CSavingDlg*>(notice.parentWidget());
        if (saving == nullptr) return int(QDialog::Rejected);
        filesCounter = saving->findChild<QLabel*>("filesCounter")->text();
        totals = saving->findChild<QLabel*>("totalsLine")->text();
        headline = notice.findChild<QLabel*>("summary")->text();
        notice.show();
        Screenshot(notice, "final-notice.png");
        notice.findChild<QPushButton*>("ok")->click();  // "Open Containing Folder" is checked
        return notice.result();
      }};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  // SaveData returns while the files are still being counted. The saving window and its counting
  // window exist right away.
  screen->SaveData();
  auto* saving = screen->findChild<CSavingDlg*>();
  QVERIFY(saving != nullptr && saving->Counting());
  QVERIFY(saving->CountingWindow()->isVisible());
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);

  QVERIFY(stayedOpen);
  // The refused destination gives exactly one message, the invalid-destination text.
  QCOMPARE(run.prompter.Texts("message"), QStringList{Qs(texts::kInvalidDestination)});
  // Both sides of the counter equal the number of photos: for example, with 3 photos it reads "3 /
  // 3".
  QCOMPARE(filesCounter, QString("%1 / %1").arg(photos));
  // The totals line counts every PHOTOS file and the one PHOTOS folder.
  QCOMPARE(
      totals,
      QString("( Total selected recovered data to be saved : %1 Files, 1 Folders )").arg(photos));
  QCOMPARE(headline, QString("Recovered data has been saved successfully."));
  // Pressing OK with "Open Containing Folder" checked opens exactly one URL, the destination.
  QCOMPARE(opened.size(), 1);
  // Compared after cleanPath, so separators written differently still match the typed folder.
  QCOMPARE(QDir::cleanPath(opened.front().toLocalFile()), good);
  for (const auto& f : volume["files"]) {
    const std::string path = f["path"];
    if (!path.starts_with("/PHOTOS/")) continue;
    // Each photo must be below the second, good folder, with its checksum.
    const auto savedFile = test::FindSaved(good.toStdString(), path);
    QVERIFY2(savedFile.has_value(), path.c_str());
    QCOMPARE(orvanta::test::Md5OfFile(*savedFile), f["md5"].get<std::string>());
  }
  QVERIFY(!fs::exists(good.toStdString() + "/ovsave"));  // the probe is gone
  // The run counts as finished only after the saving state has cleared.
  QTRY_VERIFY(!screen->Saving());
  QVERIFY(screen->findChild<QPushButton*>("saveData")->isEnabled());
  // The application remembers the accepted folder; the destination window starts from it next
  // time.
  QCOMPARE(run.app.lastDestination, good);
}

void ShellTest::cancellingTheCountSavesNothing() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  AppWithImage run(image);
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  // Checking "Root" selects the whole volume, so the count has everything to count.
  Check(screen, "Root");
  QTemporaryDir tmp;
  const QString dest = tmp.filePath("dest");
  run.prompter.dialogActions = {TypeDestination(dest)};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  screen->SaveData();
  // The counting window is still up when SaveData returns, so its Cancel can be pressed.
  auto* saving = screen->findChild<CSavingDlg*>();
  QVERIFY(saving != nullptr && saving->Counting());
  saving->CountingWindow()->findChild<QPushButton*>("cancel")->click();
  QTRY_VERIFY(!screen->Saving());
  // A short wait, so a late savingDone would still be caught.
  QTest::qWait(100);
  QCOMPARE(saved.count(), 0);
  // Nothing, not even the destination folder's contents, was written.
  QVERIFY(FilesBelow(dest.toStdString()).empty());
  // The scan's completed notice, the destination window, and no saving notice.
  QCOMPARE(run.prompter.Texts("dialog"),
           (QStringList{"orvanta::ui::CMsgStand", "orvanta::ui::CSaveBrowse"}));
  // After the cancel, saving can start again and the result tree is usable.
  QVERIFY(screen->findChild<QPushButton*>("saveData")->isEnabled());
  QVERIFY(screen->findChild<QTreeView*>("resultTree")->isEnabled());
}

// Saving into a folder that holds the files already: the conflicts hold the worker, so Stop can
// be pressed while it runs. "No" goes on; "Yes" ends the run, and the notice lists what was
// saved. The file that was being started when Stop came is not left behind.
void ShellTest::stopAsksAndEndsWithTheFilesSavedSoFar() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  AppWithImage run(image);
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  // PHOTOS holds three files here. The first save fills the destination, so the second meets a
  // conflict for each file.
  Check(screen, "PHOTOS");
  QTemporaryDir tmp;
  const QString dest = tmp.filePath("dest");
  run.prompter.dialogActions = {TypeDestination(dest)};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  screen->SaveData();
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
  const auto first = FilesBelow(dest.toStdString());
  QCOMPARE(first.size(), std::size_t{3});

  // onReplace runs when a conflict question comes up. It queues the answer to the stop question,
  // then presses Stop while the worker waits on that conflict.
  int conflicts = 0;
  run.prompter.onReplace = [&](const QString&) {
    ++conflicts;
    // The first stop question gets No and the run goes on. The second gets Yes and the run ends.
    run.prompter.answers = {conflicts != 1};  // No the first time, then Yes
    auto* saving = screen->findChild<CSavingDlg*>();
    if (conflicts == 2) Screenshot(*saving, "saving-window.png");
    saving->findChild<QPushButton*>("stop")->click();
  };
  // Three rename replies, one for each possible conflict. They give no new path, so the default
  // renamed name is used.
  run.prompter.replaceReplies = {{.answer = ReplaceAnswer::Rename},
                                 {.answer = ReplaceAnswer::Rename},
                                 {.answer = ReplaceAnswer::Rename}};
  QString initial, headline, details;
  // The first action records the destination window's starting text, then answers as
  // TypeDestination does.
  run.prompter.dialogActions = {[&](QDialog& dialog) {
                                  initial = dynamic_cast<CSaveBrowse&>(dialog).Edit()->text();
                                  return TypeDestination(dest)(dialog);
                                },
                                [&](QDialog& notice) {
                                  // The notice's summary and details are read before it closes.
                                  // Returning Rejected opens no folder.
                                  headline = notice.findChild<QLabel*>("summary")->text();
                                  details =
                                      notice.findChild<QPlainTextEdit*>("details")->toPlainText();
                                  notice.show();
                                  Screenshot(notice, "final-notice-stopped.png");
                                  return int(QDialog::Rejected);
                                }};
  screen->SaveData();
  // The spy also counts the first save, so the stopped run makes two.
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
  QCOMPARE(initial, dest);  // the destination window starts at the last destination
  // The run stopped at the second conflict, so a third was never asked.
  QCOMPARE(conflicts, 2);
  QCOMPARE(run.prompter.Texts("question"),
           (QStringList{"Do you want to stop saving?", "Do you want to stop saving?"}));
  // Only the file renamed at the first conflict was saved, which makes 1 of 3.
  QCOMPARE(headline, QString("Saving was stopped: 1 of 3 files saved."));
  const auto after = FilesBelow(dest.toStdString());
  QCOMPARE(after.size(), std::size_t{4});  // one renamed copy, nothing half-written
  int renamed = 0;
  // Paths absent from the first save are renamed copies. The regex strips "_ov_0" before the
  // extension: for example, "PHOTOS/IMG_0001_ov_0.JPG" becomes "PHOTOS/IMG_0001.JPG". The copy
  // must match that original's checksum and be named in the details.
  for (const auto& [path, md5] : after) {
    if (first.contains(path)) continue;
    ++renamed;
    const std::string original = std::regex_replace(path, std::regex("_ov_0(\\.[^./]*)$"), "$1");
    QVERIFY2(first.contains(original), path.c_str());
    QCOMPARE(md5, first.at(original));
    QVERIFY2(details.contains(QString::fromStdString(path)), qPrintable(details));
  }
  QCOMPARE(renamed, 1);
  // The details also report that the copy in progress when Stop came was removed.
  QVERIFY2(details.contains("the incomplete copy was removed"), qPrintable(details));
  QVERIFY2(run.prompter.unanswered.isEmpty(), qPrintable(run.prompter.unanswered.join(" | ")));
}

void ShellTest::conflictDialogAnswers_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("forAll");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("cancel");
  QTest::newRow("rename") << "rename" << false << int(ReplaceAnswer::Rename) << false;
  // With "apply to all" checked, each button gives its for-all answer.
  QTest::newRow("rename all") << "rename" << true << int(ReplaceAnswer::RenameAll) << false;
  QTest::newRow("overwrite") << "overwrite" << false << int(ReplaceAnswer::Overwrite) << false;
  QTest::newRow("overwrite all") << "overwrite" << true << int(ReplaceAnswer::OverwriteAll)
                                 << false;
  QTest::newRow("skip") << "skip" << false << int(ReplaceAnswer::Skip) << false;
  QTest::newRow("skip all") << "skip" << true << int(ReplaceAnswer::SkipAll) << false;
  // Cancel answers SkipAll and also sets cancel, whatever the check box.
  QTest::newRow("cancel") << "cancel" << false << int(ReplaceAnswer::SkipAll) << true;
}

void ShellTest::conflictDialogAnswers() {
  QFETCH(QString, button);
  QFETCH(bool, forAll);
  QFETCH(int, answer);
  QFETCH(bool, cancel);
  // The dialog gets the existing path and the proposed new path, and shows the proposal in its
  // edit field.
  Replace dialog("/d/a.txt", "/d/a_ov_0.txt");
  QCOMPARE(dialog.NewFile()->text(), QString("/d/a_ov_0.txt"));
  // The typed name is carried into the reply only by Rename. Every other button leaves newPath
  // empty.
  dialog.NewFile()->setText("/d/typed name.txt");
  dialog.findChild<QCheckBox*>("applyToAll")->setChecked(forAll);
  dialog.findChild<QAbstractButton*>(button)->click();
  const ReplaceReply reply = dialog.Reply();
  QCOMPARE(int(reply.answer), answer);
  QCOMPARE(reply.cancel, cancel);
  QCOMPARE(QString::fromStdString(reply.newPath),
           button == "rename" ? QString("/d/typed name.txt") : QString());
}

// The name typed into the conflict dialog is where the file lands.
void ShellTest::renamedPathTypedInTheConflictIsWhereTheFileLands() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  AppWithImage run(image);
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  Check(screen, "PHOTOS");
  QTemporaryDir tmp;
  const QString dest = tmp.filePath("dest");
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  run.prompter.dialogActions = {TypeDestination(dest)};
  screen->SaveData();
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
  // The first save fills the destination, so every file of the second save conflicts.
  const auto first = FilesBelow(dest.toStdString());

  const QString typed = dest + "/PHOTOS/typed by hand.jpg";
  QString asked;
  // The first conflict's existing path is kept, so the renamed file can be checked against it.
  run.prompter.onReplace = [&](const QString& existing) {
    if (asked.isEmpty()) asked = existing;
  };
  // The first conflict is renamed to the typed path. SkipAll then answers every later conflict at
  // once.
  run.prompter.replaceReplies = {{.answer = ReplaceAnswer::Rename, .newPath = typed.toStdString()},
                                 {.answer = ReplaceAnswer::SkipAll}};
  run.prompter.dialogActions = {TypeDestination(dest)};
  screen->SaveData();
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
  // Only two questions come up for the three files, because SkipAll stops further asking.
  QCOMPARE(run.prompter.Texts("replace").size(), 2);
  // The relative path of the first conflicting file, the key into the first save's listing.
  const std::string original = fs::relative(asked.toStdString(), dest.toStdString()).string();
  QVERIFY(QFileInfo::exists(typed));
  // The typed file holds the bytes of the file that was first asked about.
  QCOMPARE(orvanta::test::Md5OfFile(typed.toStdString()), first.at(original));
  // Exactly one file was added; the skipped files did not change the count.
  QCOMPARE(FilesBelow(dest.toStdString()).size(), first.size() + 1);
}

// Back after a scan offers to keep the results: Cancel stays, Yes writes a log that the command
// line lists as it lists the scan. The log then loads on a worker and Back asks nothing.
void ShellTest::backAfterAScanKeepsTheResultsInALog() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  AppWithImage run(image);
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  // Cancel on the keep-results question keeps the screen open.
  run.prompter.threeWayAnswers = {PromptAnswer::Cancel};
  screen->Back();
  QCOMPARE(run.window->ActiveScreen(), screen);
  QCOMPARE(run.prompter.Texts("question3"), QStringList{Qs(saving_texts::kSaveLogQuestion)});

  QTemporaryDir tmp;
  const QString log = tmp.filePath("card.KVX");
  // Yes, with a file name queued, writes the log and then leaves the screen.
  run.prompter.threeWayAnswers = {PromptAnswer::Yes};
  run.prompter.files = {log};
  screen->Back();
  QTRY_VERIFY_WITH_TIMEOUT(run.window->ActiveScreen() == nullptr, 30000);
  QVERIFY(QFileInfo::exists(log));

  // The command-line program built alongside the tests.
  const std::string cli = std::string(ORVANTA_BUILD_DIR) + "/orvanta-cli";
  std::string scanned, loaded;
  // RunCommand returns the exit code and fills the string with the output. Error output is
  // discarded, so only the JSON is parsed.
  QCOMPARE(test::RunCommand(cli + " basic --json --partition 1 " +
                                test::ShellQuote(image.string()) + " 2>/dev/null",
                            scanned),
           0);
  // The log is loaded against the same image.
  QCOMPARE(test::RunCommand(cli + " load-log --json " + test::ShellQuote(log.toStdString()) +
                                " --image " + test::ShellQuote(image.string()) + " 2>/dev/null",
                            loaded),
           0);
  const auto scannedJson = nlohmann::json::parse(scanned),
             loadedJson = nlohmann::json::parse(loaded);
  QVERIFY(!scannedJson["files"].empty());
  // The arrays are compared as dumped text, so their order must match too.
  QCOMPARE(QString::fromStdString(loadedJson["files"].dump()),
           QString::fromStdString(scannedJson["files"].dump()));
  QCOMPARE(QString::fromStdString(loadedJson["folders"].dump()),
           QString::fromStdString(scannedJson["folders"].dump()));

  // The screen's Load Log reads it on a worker: the window stays live while it loads.
  QTest::mouseClick(run.window->findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  // A new Basic Search screen opens for loading the log.
  QTRY_VERIFY_WITH_TIMEOUT(run.window->ActiveScreen() != nullptr, 30000);
  auto* again = qobject_cast<SearchScreen*>(run.window->ActiveScreen());
  // The spy exists before the click, so a quick load still leaves its signal recorded.
  QSignalSpy loadedSpy(again, &SearchScreen::logLoaded);
  run.prompter.files = {log};
  again->findChild<QPushButton*>("loadLog")->click();
  // The click returns while the log is still loading, which shows it is read on a worker.
  QVERIFY(again->LoadingLog());
  // The status label shows the loading text meanwhile.
  QCOMPARE(again->findChild<QLabel*>("status")->text(), Qs(saving_texts::kLoadingLog));
  QTRY_COMPARE_WITH_TIMEOUT(loadedSpy.count(), 1, 30000);
  // A loaded log counts as kept results.
  QVERIFY(again->ResultsKept());
  QCOMPARE(run.prompter.Texts("message").last(),
           QString("The Recovery scanning Log has been loaded successfully."));
  QVERIFY(ResultItem(again, "PHOTOS").isValid());
  // The top folder is open after the log loads.
  QVERIFY(again->findChild<QTreeView*>("resultTree")->isExpanded(ResultItem(again, "Root")));
  QTRY_VERIFY_WITH_TIMEOUT(!BrowserOf(again)->Busy(), 30000);  // the top item's list
  again->Back();                                               // kept: nothing asked
  QTRY_VERIFY(run.window->ActiveScreen() == nullptr);
  // The count of three-way questions is still two, from the first screen, so the second Back asked
  // nothing.
  QCOMPARE(run.prompter.Texts("question3").size(), 2);
  QVERIFY2(run.prompter.unanswered.isEmpty(), qPrintable(run.prompter.unanswered.join(" | ")));
}

// A quick-formatted card: after Basic Search, "Carve Unclaimed Space" adds the photos whose
// entries went with the format under "Carved Files", byte-exact and without the named ones
// again; the notice counts them; a log written after carving is the log written before it; and
// carving again replaces the carved files.
void ShellTest::carvingTheUnclaimedSpaceAddsTheLostPhotos() {
  const fs::path image = orvanta::test::FixtureDir() / "fat32-quickformat.img";
  const std::string checksumBefore = orvanta::test::Md5OfFile(image);
  // The deep manifest records, for each file, whether its entry and its name survived the format.
  const auto manifest = orvanta::test::LoadManifest(image, "deep");
  std::set<std::string> lostPhotos, namedPhotos;
  for (const auto& file : manifest["volumes"][0]["files"]) {
    const std::string ext = fs::path(file["path"].get<std::string>()).extension().string();
    if (ext != ".jpg" && ext != ".JPG") continue;
    // A photo counts as named only when both its entry and its name survived. Every other photo is
    // lost, and photos are kept by checksum.
    const bool named = file.value("entry_survives", false) && file.value("name_survives", false);
    (named ? namedPhotos : lostPhotos).insert(file["md5"].get<std::string>());
  }
  // At least three lost photos, so carving has something to find.
  QVERIFY(lostPhotos.size() >= 3);

  AppWithImage run(image);
  // Start sector 0 picks the volume at the very start of the image.
  SearchScreen* screen = ScanImage(run, image, 0);
  QVERIFY(screen != nullptr);
  auto* carve = screen->findChild<QPushButton*>("carveUnclaimed");
  // After the scan, the carve button is offered and there is no carved folder yet.
  QVERIFY(carve->isVisible() && carve->isEnabled());
  QVERIFY(!ResultItem(screen, "Carved Files").isValid());

  QTemporaryDir tmp;
  // Waits for one more message than before the click, then returns the log's bytes. Marker texts
  // in place of bytes make a failed comparison show what went wrong.
  const auto writeLog = [&](const QString& name) {
    const int before = run.prompter.Texts("message").size();
    run.prompter.files = {tmp.filePath(name)};
    screen->findChild<QPushButton*>("saveLog")->click();
    if (!QTest::qWaitFor([&] { return run.prompter.Texts("message").size() > before; }, 30000))
      return QByteArray("<no log written>");
    QFile log(tmp.filePath(name));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray("<no log>");
  };
  const QByteArray logBefore = writeLog("before.KVX");
  // A real log is longer than the marker texts.
  QVERIFY(logBefore.size() > 100);

  // The spy exists before the click. The checks right after it need carving to be running, with
  // carve and Save Data hidden and Stop shown.
  const auto carveNow = [&]() -> QString {
    QSignalSpy carved(screen, &SearchScreen::carvingFinished);
    QTest::mouseClick(carve, Qt::LeftButton);
    // While it carves nothing else can start, and Stop is offered.
    if (!screen->Carving() || carve->isVisible() ||
        screen->findChild<QPushButton*>("saveData")->isVisible() ||
        !screen->findChild<QPushButton*>("stop")->isVisible())
      return "<not carving>";
    // Carving may take up to 120 s.
    if (!carved.wait(120000)) return "<carving did not end>";
    // The browser must also finish re-listing before the notice is returned.
    if (!QTest::qWaitFor([&] { return !BrowserOf(screen)->Busy(); }, 60000)) return "<busy>";
    return carved.first().first().toString();
  };
  const QString notice = carveNow();
  // The carving notice is also the last message shown.
  QCOMPARE(run.prompter.Texts("message").last(), notice);
  // The count in the notice equals the number of lost photos: for example, 3 gives "3 files were
  // carved" followed by "3 whole: ".
  QVERIFY2(notice.startsWith(QString("Carving of the unclaimed space has been completed.\n\n%1 "
                                     "files were carved and listed under \"Carved Files\":\n  %1 "
                                     "whole: ")
                                 .arg(lostPhotos.size())),
           qPrintable(notice));
  // After carving, the button is usable again and carving has stopped.
  QVERIFY(carve->isVisible() && carve->isEnabled() && !screen->Carving());

  const QModelIndex carvedFiles = ResultItem(screen, "Carved Files");
  QVERIFY(carvedFiles.isValid());
  // "Carved Files" is a direct child of "Root".
  QCOMPARE(carvedFiles.parent(), ResultItem(screen, "Root"));
  // Its listing holds a single row, the "JPG" folder.
  QCOMPARE(FilesOf(screen, carvedFiles), QStringList{"JPG"});
  const QStringList jpgs = FilesOf(screen, ResultItem(screen, "JPG"));
  // One carved JPG per lost photo.
  QCOMPARE(jpgs.size(), static_cast<int>(lostPhotos.size()));
  // Carved files are numbered from JPG00001.
  QVERIFY2(jpgs.first() == "JPG00001.jpg", qPrintable(jpgs.join(", ")));
  // A carved file has no date; its condition says whether its format's end checks out.
  const QStringList row = RowTexts(RowNamed(screen, "JPG00001.jpg"));
  // From column 3 on: no date, no time, and the condition "whole".
  QCOMPARE(row.mid(3), (QStringList{"", "", "whole"}));

  // Saved through the usual path: the lost photos, byte-exact, and none of the named ones.
  SetChecked(ResultItem(screen, "Carved Files"));
  // Checking only "Carved Files" leaves Root partly checked.
  QVERIFY(ResultItem(screen, "Root").data(Qt::CheckStateRole).toInt() == Qt::PartiallyChecked);
  run.prompter.dialogActions = {TypeDestination(tmp.path() + "/recovered")};
  QSignalSpy saved(screen, &SearchScreen::savingDone);
  QTest::mouseClick(screen->findChild<QPushButton*>("saveData"), Qt::LeftButton);
  // Carving is disabled while saving.
  QVERIFY(!carve->isEnabled());  // not while saving
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 120000);
  QCOMPARE(saved.front().front().toString(),
           QString("Recovered data has been saved successfully."));
  std::set<std::string> savedMd5s;
  // Every saved file lies below "Carved Files/JPG". None is a named photo, and together they are
  // exactly the lost photos.
  for (const auto& [path, md5] : FilesBelow(tmp.path().toStdString() + "/recovered")) {
    QVERIFY2(path.starts_with("Carved Files/JPG/JPG0000"), path.c_str());
    savedMd5s.insert(md5);
    QVERIFY2(!namedPhotos.contains(md5), path.c_str());
  }
  QCOMPARE(savedMd5s, lostPhotos);

  // The log has no place for carved files: it is the log written before carving.
  QCOMPARE(writeLog("after.KVX"), logBefore);

  // Carving again replaces the carved files: the same notice, one "Carved Files".
  QCOMPARE(carveNow(), notice);
  // Carving again lists the same files in the same order.
  QCOMPARE(FilesOf(screen, ResultItem(screen, "JPG")), jpgs);
  const QModelIndex root = ResultItem(screen, "Root");
  // Only one "Carved Files" row may sit under Root.
  int carvedFolders = 0;
  for (int i = 0; i < root.model()->rowCount(root); ++i)
    if (root.model()->index(i, 0, root).data().toString() == "Carved Files") ++carvedFolders;
  QCOMPARE(carvedFolders, 1);

  // Stop answered only after the carving ended: nothing is left to stop, the results stay usable.
  run.prompter.answers = {true};
  // The hook holds the stop question open until carving has ended, like a slow user, and the
  // queued answer is Yes.
  run.prompter.onQuestion = [&](const QString&) {
    if (!QTest::qWaitFor([&] { return !screen->Carving(); }, 60000)) qWarning("still carving");
  };
  QSignalSpy late(screen, &SearchScreen::carvingFinished);
  // The click starts carving, and StopScan asks its question straight away. Because the hook
  // waits, Yes arrives only after carving has finished.
  QTest::mouseClick(carve, Qt::LeftButton);
  screen->StopScan();
  // Cleared, so later questions are not held.
  run.prompter.onQuestion = nullptr;
  // Carving ended normally: one signal, with the usual notice.
  QCOMPARE(late.count(), 1);
  QCOMPARE(late.first().first().toString(), notice);
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::Results);
  QVERIFY(screen->findChild<QTreeView*>("resultTree")->isEnabled());
  // The button comes back once "Carved Files" has been listed again.
  QTRY_VERIFY_WITH_TIMEOUT(carve->isEnabled(), 60000);  // once "Carved Files" is listed
  QCOMPARE(orvanta::test::Md5OfFile(image), checksumBefore);
  QVERIFY2(run.prompter.unanswered.isEmpty(), qPrintable(run.prompter.unanswered.join(" | ")));
}

// Closing a screen with results no log keeps: the exit confirmation, and what each answer does.
void ShellTest::exitConfirmationAnswers() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  AppWithImage run(image);
  SearchScreen* screen = ScanImage(run, image, 2048);
  QVERIFY(screen != nullptr);
  // Spies on the main window's exit signal, which is emitted when the screen closes with Exit.
  QSignalSpy exits(&*run.window, &CKestrelDlg::exitRequested);
  const QString exitQuestion = "Do you want to exit from Orvanta for Memory Card?";

  // Do Not Exit keeps the screen open and emits nothing.
  run.prompter.dialogActions = {[&](QDialog& dialog) {
    dialog.show();
    Screenshot(dialog, "exit-confirmation.png");
    return int(CExit_Confirmation::DoNotExit);
  }};
  screen->close();
  QVERIFY(screen->isVisible());
  QCOMPARE(exits.count(), 0);

  // Exit without saving emits exitRequested with code 0.
  run.prompter.dialogResults = {CExit_Confirmation::ExitWithoutSaving};
  screen->close();
  QCOMPARE(exits.count(), 1);
  QCOMPARE(exits.last().first().toInt(), 0);

  // Save before Exit with the file dialog cancelled: the program goes on.
  run.prompter.dialogResults = {CExit_Confirmation::SaveBeforeExit};
  // With no file name queued, the Save Log dialog goes unanswered, so the program does not exit.
  screen->close();
  QTest::qWait(50);
  QCOMPARE(exits.count(), 1);
  QCOMPARE(run.prompter.unanswered, QStringList{"Save Log"});
  // Cleared, so the final check covers only what follows.
  run.prompter.unanswered.clear();

  QTemporaryDir tmp;
  const QString log = tmp.filePath("exit.KVX");
  // A file name is queued this time, so the log is written and then the program exits.
  run.prompter.dialogResults = {CExit_Confirmation::SaveBeforeExit};
  run.prompter.files = {log};
  screen->close();
  QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 2, 30000);
  QVERIFY(QFileInfo::exists(log));
  // Four exit confirmations ran, one per close so far. A review form ran for each of the two
  // exits.
  QCOMPARE(run.prompter.Texts("dialog").filter("CExit_Confirmation").size(), 4);
  QCOMPARE(run.prompter.Texts("dialog").filter("CReview_Form").size(), 2);

  // Kept in a log now: the plain question.
  run.prompter.answers = {false};
  // Now that a log keeps the results, closing asks the plain yes/no question. No keeps the program
  // going.
  screen->close();
  QCOMPARE(run.prompter.Texts("question").last(), exitQuestion);
  QCOMPARE(exits.count(), 2);
  QVERIFY2(run.prompter.unanswered.isEmpty(), qPrintable(run.prompter.unanswered.join(" | ")));
}

void ShellTest::longPathDialogAnswers() {
  ScriptedPrompter prompter;
  {
    // Only the path is shown, and the Move to Miscellaneous button is hidden.
    CDest_Path_Too_Long dialog(prompter, "/d/a/very/long/path");
    QVERIFY(dialog.findChild<QAbstractButton*>("moveToMiscellaneous")->isHidden());
    dialog.findChild<QCheckBox*>("forAll")->setChecked(true);
    // Ignore with "for all" checked accepts the dialog and carries both into the reply.
    dialog.findChild<QAbstractButton*>("ignore")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(dialog.Reply().choice), int(LongPathChoice::Ignore));
    QVERIFY(dialog.Reply().forAll);
  }
  {
    // Browse cancelled: the question stays; then a folder is chosen.
    CDest_Path_Too_Long dialog(prompter, "/d/a/very/long/path");
    // With no folder queued, the folder prompt goes unanswered and the dialog is not accepted.
    dialog.findChild<QAbstractButton*>("browseAnotherPath")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Cleared, so the unanswered folder prompt does not carry into later checks.
    prompter.unanswered.clear();
    // A folder is queued, so the next Browse accepts with that folder, and "for all" stays unset.
    prompter.folders = {"/elsewhere"};
    dialog.findChild<QAbstractButton*>("browseAnotherPath")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(dialog.Reply().choice), int(LongPathChoice::Browse));
    QCOMPARE(dialog.Reply().folder, std::string("/elsewhere"));
    QVERIFY(!dialog.Reply().forAll);
  }
  // Both Browse presses asked for a folder with the same caption.
  QCOMPARE(prompter.Texts("folder"),
           (QStringList{"Select destination folder.", "Select destination folder."}));
}

// QTEST_MAIN creates the application object and runs every test slot of the class.
QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
