// The desktop application driven through its windows: start-up, the main window, the notices,
// a Basic Search and a Deep Search from the main window to files saved on disk, and the scanning
// log that keeps a search's results and brings them back.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "TestSupport.h"
#include "ui/CBasicSearch.h"
#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"
#include "ui/Notices.h"
#include "ui/Prompter.h"
#include "ui/QtObservers.h"
#include "ui/Startup.h"

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::ui;

namespace {

StartupOptions OptionsWithDefinitions() {
  StartupOptions options;
  options.definitionFolder = ORVANTA_BUILD_DIR;  // the build copies the definition files there
  return options;
}

// Saves a picture of a window for the manual when ORVANTA_SCREENSHOT_DIR is set.
void Screenshot(QWidget& window, const char* name) {
  const QString folder = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  window.grab().save(folder + "/" + name);
}

// The application with one disk image attached; Start() initialises it and shows its main window.
struct AppWithImage {
  explicit AppWithImage(const fs::path& image) : app(prompter, WithImage(image)) {}
  static StartupOptions WithImage(const fs::path& image) {
    StartupOptions options = OptionsWithDefinitions();
    options.images = {image.string()};
    return options;
  }
  bool Start() {
    if (app.Initialise().has_value()) return false;
    window.emplace(app);
    window->show();
    return true;
  }
  ScriptedPrompter prompter;
  CKestrelApp app;
  std::optional<CKestrelDlg> window;
};

QTreeWidgetItem* FindItem(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& match) {
  std::vector<QTreeWidgetItem*> pending;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) pending.push_back(tree->topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    if (match(item)) return item;
    for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
  }
  return nullptr;
}

// A folder of a search screen's result tree, by its name.
QTreeWidgetItem* ResultItem(QWidget* screen, const QString& name) {
  return FindItem(screen->findChild<QTreeWidget*>("resultTree"),
                  [&](QTreeWidgetItem* i) { return i->text(0) == name; });
}

// Selects a folder of the result tree and returns the names the file list then shows.
QStringList FilesOf(QWidget* screen, QTreeWidgetItem* folder) {
  screen->findChild<QTreeWidget*>("resultTree")->setCurrentItem(folder);
  auto* list = screen->findChild<QTreeWidget*>("fileList");
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  return names;
}

}  // namespace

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
};

void ShellTest::commandLine_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("logPath");
  QTest::addColumn<QStringList>("images");
  QTest::addColumn<bool>("allDisks");
  QTest::newRow("quoted log") << QStringList{"\"/home/u/card scan.KVX\""} << "/home/u/card scan.KVX"
                              << QStringList{} << false;
  QTest::newRow("leading quote only")
      << QStringList{"\"/tmp/a.KVX"} << "/tmp/a.KVX" << QStringList{} << false;
  QTest::newRow("trailing quote only")
      << QStringList{"/tmp/a.KVX\""} << "/tmp/a.KVX" << QStringList{} << false;
  QTest::newRow("quote inside kept")
      << QStringList{"  /tmp/say\"hi\".KVX  "} << "/tmp/say\"hi\".KVX" << QStringList{} << false;
  QTest::newRow("images and all disks")
      << QStringList{"--image", "a.img", "--image=b.img", "--all-disks"} << ""
      << QStringList{"a.img", "b.img"} << true;
  QTest::newRow("nothing") << QStringList{} << "" << QStringList{} << false;
}

void ShellTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, logPath);
  QFETCH(QStringList, images);
  QFETCH(bool, allDisks);
  std::vector<std::string> args;
  for (const QString& a : arguments) args.push_back(a.toStdString());
  const auto options = ParseCommandLine(args);
  QVERIFY(options.has_value());
  QCOMPARE(QString::fromStdString(options->PendingLogPath), logPath);
  QStringList got;
  for (const auto& image : options->images) got << QString::fromStdString(image);
  QCOMPARE(got, images);
  QCOMPARE(options->allDisks, allDisks);
}

void ShellTest::passDuration_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("seconds only") << 7 << " [ Basic Search ] :: 7 seconds ";
  QTest::newRow("zero") << 0 << " [ Basic Search ] :: 0 seconds ";
  QTest::newRow("minutes") << 125 << " [ Basic Search ] :: 2 minutes 5 seconds ";
  QTest::newRow("hours, no minutes") << 7203 << " [ Basic Search ] ::  2 hours 3 seconds ";
  QTest::newRow("hours and minutes")
      << 3 * 3600 + 61 << " [ Basic Search ] ::  3 hours 1 minutes 1 seconds ";
}

void ShellTest::passDuration() {
  QFETCH(int, seconds);
  QFETCH(QString, text);
  QCOMPARE(QString::fromStdString(
               PassDurationText(std::chrono::seconds(seconds), " [ Basic Search ] :: ")),
           text);
  const auto start = std::chrono::steady_clock::time_point{};
  QCOMPARE(QString::fromStdString(
               PassDuration(start, " [ Basic Search ] :: ", start + std::chrono::seconds(seconds))),
           text);
}

void ShellTest::missingDefinitionsEndStartupQuietly() {
  QTemporaryDir empty;
  ScriptedPrompter prompter;
  StartupOptions options;
  options.definitionFolder = empty.path().toStdString();
  CKestrelApp app(prompter, options);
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
  qputenv("XDG_STATE_HOME", state.path().toUtf8());
  const fs::path folder = StateFolder();
  QCOMPARE(QString::fromStdString(folder.string()), state.path() + "/orvanta");
  for (bool tracing : {false, true}) {
    fs::remove_all(folder);
    DiagnosticsLog log(folder, tracing);
    log.TraceText("listing /dev/sdz");
    log.ReportError("2TH", "R", "Loading connected devices ...", "P");
    std::ifstream errors(log.ErrorLogPath());
    std::string line;
    QVERIFY(std::getline(errors, line));
    QVERIFY2(line.find("[P] 2TH/R: Loading connected devices ...") != std::string::npos,
             line.c_str());
    QCOMPARE(fs::exists(log.TroubleshootingLogPath()), tracing);
  }
  QCOMPARE(QString::fromStdString(DiagnosticsLog(folder, false).ErrorLogPath().filename().string()),
           QString("Error_Log.txt"));
  QCOMPARE(QString::fromStdString(
               DiagnosticsLog(folder, false).TroubleshootingLogPath().filename().string()),
           QString("Troubleshooting_Log.txt"));
}

void ShellTest::mainWindowTextsAndClose() {
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, OptionsWithDefinitions());
  QVERIFY(!app.Initialise().has_value());
  CKestrelDlg window(app);
  window.show();
  QCOMPARE(window.windowTitle(), QString("Orvanta for Memory Card"));
  const std::pair<const char*, const char*> modes[] = {{"modeBasic", "Basic"},
                                                       {"modeDeep", "Deep"},
                                                       {"modePhoto", "Photo"},
                                                       {"modeVideo", "Video"},
                                                       {"modeSignature", "Sig-raw"}};
  const char* captions[] = {"Basic Search", "Deep Search", "Photo Search", "Video Search",
                            "Signature Search"};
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
  for (const char* name : {"loadLog", "support", "aboutUs", "helpManual", "review", "copyEmail",
                           "copyUrl", "sendEmail", "openWebsite"})
    QVERIFY2(window.findChild<QPushButton*>(name) != nullptr, name);
  QCOMPARE(app.LogFilter(), QString("Scanning Log File (*.KVX)"));

  // Support and About run through the Prompter; Copy Email reports its success.
  QTest::mouseClick(window.findChild<QPushButton*>("support"), Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>("aboutUs"), Qt::LeftButton);
  QCOMPARE(prompter.Texts("dialog"),
           (QStringList{"orvanta::ui::CHelp", "orvanta::ui::CAbout_Dlg"}));
  QTest::mouseClick(window.findChild<QPushButton*>("copyEmail"), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("support@orvanta.org"));
  QCOMPARE(prompter.Texts("message").last(), QString("Text copied successfully."));
  Screenshot(window, "main-window.png");

  // Closing asks once; No keeps the window, Yes shows the review prompt and ends with code 0.
  QSignalSpy exitSpy(&window, &CKestrelDlg::exitRequested);
  prompter.answers = {false};
  window.close();
  QVERIFY(window.isVisible());
  QCOMPARE(exitSpy.count(), 0);
  prompter.answers = {true};
  window.close();
  QCOMPARE(exitSpy.count(), 1);
  QCOMPARE(exitSpy.front().front().toInt(), 0);
  QCOMPARE(prompter.Texts("question"),
           (QStringList{"Do you want to exit from Orvanta for Memory Card?",
                        "Do you want to exit from Orvanta for Memory Card?"}));
  QCOMPARE(prompter.Texts("dialog").last(), QString("orvanta::ui::CReview_Form"));
  QVERIFY(prompter.unanswered.isEmpty());
}

void ShellTest::notices() {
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
  QCOMPARE(CMsgStand::MainText(Mode::Video, true, false),
           QString("Searching of files in specified disk sectors is stopped."));
  QCOMPARE(CMsgStand::MainText(Mode::Photo, false, false),
           QString("Searching of files in specified disk sectors is completed."));

  // Retry with the box checked applies to the rest of the pass; Cancel Searching cancels.
  for (bool applyAll : {false, true}) {
    CMediaRemoved removed;
    removed.findChild<QCheckBox*>()->setChecked(applyAll);
    QTest::mouseClick(removed.findChild<QPushButton*>("retryContinue"), Qt::LeftButton);
    QVERIFY(!removed.CancelRequested());
    QCOMPARE(removed.Retry(),
             applyAll ? CMediaRemoved::RetryMode::ForRestOfPass : CMediaRemoved::RetryMode::Once);
  }
  CMediaRemoved cancelled;
  QTest::mouseClick(cancelled.findChild<QPushButton*>("cancelSearching"), Qt::LeftButton);
  QVERIFY(cancelled.CancelRequested());
  QCOMPARE(cancelled.Retry(), CMediaRemoved::RetryMode::None);

  // The no-device notice retries once at a time and closes when a device turns up.
  CNoDevice_Rem_Media notice;
  int checks = 0;
  bool cancelledCalled = false;
  notice.recheck = [&] { return ++checks == 2; };
  notice.cancelled = [&] { cancelledCalled = true; };
  notice.show();
  notice.Retry();
  notice.Retry();  // ignored while the first retry waits
  QTRY_COMPARE_WITH_TIMEOUT(checks, 1, 5000);
  QVERIFY(notice.isVisible());
  notice.Retry();
  QTRY_COMPARE_WITH_TIMEOUT(checks, 2, 5000);
  QVERIFY(!notice.isVisible());
  notice.show();
  QTest::mouseClick(notice.findChild<QPushButton*>("cancel"), Qt::LeftButton);
  QVERIFY(cancelledCalled);
  QVERIFY(!notice.isVisible());

  CModeless1 loading;
  loading.Start();
  QTRY_VERIFY_WITH_TIMEOUT(loading.Position() >= 4, 2000);
  QCOMPARE(loading.Position() % 2, 0);
  loading.Stop();
}

void ShellTest::basicSearchSavesCheckedFoldersByteExact() {
  const fs::path image = orvanta::test::FixtureDir() / "mbr-extended.img";
  QVERIFY2(fs::exists(image), "fixture images are unpacked by the 'images' test fixture");
  const std::string checksumBefore = orvanta::test::Md5OfFile(image);
  const auto manifest = orvanta::test::LoadManifest(image);
  const auto& volume = manifest["volumes"][0];  // FAT16 at sector 2048: DOCS, PHOTOS, deleted TEMP
  QCOMPARE(volume["start"].get<int>(), 2048);

  AppWithImage run(image);
  QVERIFY(run.Start());
  ScriptedPrompter& prompter = run.prompter;
  CKestrelApp& app = run.app;
  CKestrelDlg& window = *run.window;

  // Basic: the loading window while the drives are listed, then the screen replaces the window.
  QTest::mouseClick(window.findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  QVERIFY(window.LoadingDrives() || window.ActiveScreen() != nullptr);
  QTest::mouseClick(window.findChild<QToolButton*>("modePhoto"),
                    Qt::LeftButton);  // ignored while loading
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveScreen() != nullptr, 30000);
  auto* screen = qobject_cast<CBasicSearch*>(window.ActiveScreen());
  QVERIFY(screen != nullptr);
  QVERIFY(!window.isVisible());
  QVERIFY(!window.LoadingWindow()->isVisible());
  QCOMPARE(app.ActiveMode(), Mode::Basic);

  // The image is a "Disk Image" disk; its first partition is selected.
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  QVERIFY(FindItem(driveTree, [](QTreeWidgetItem* i) { return i->text(0) == "Physical Drives"; }) !=
          nullptr);
  QTreeWidgetItem* partitionItem = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, CBasicSearch::kDriveItemRole).toULongLong());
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
  screen->RequestSearchMorePartitions();
  QCOMPARE(prompter.Texts("message").last(),
           QString("Please select the Physical Drive to search deleted or missing Partitions."));
  driveTree->setCurrentItem(partitionItem);
  const int partitionsBefore = partitionItem->parent()->childCount();
  prompter.dialogResults.push_back(QDialog::Accepted);
  QSignalSpy searched(screen, &CBasicSearch::partitionSearchFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("searchMorePartitions"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(searched.count(), 1, 60000);
  QVERIFY2(searched.first().first().toString().startsWith("No more partitions found"),
           qPrintable(searched.first().first().toString()));
  QCOMPARE(prompter.Texts("message").last(), searched.first().first().toString());
  QVERIFY(driveTree->isEnabled());
  partitionItem = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, CBasicSearch::kDriveItemRole).toULongLong());
    return item.kind == DriveItemKind::Partition &&
           fs::path(inventory.PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)]) ==
               fs::absolute(image) &&
           inventory.PartitionTable(item.diskNumber).partitions[item.partitionIndex].startSector ==
               2048;
  });
  QVERIFY(partitionItem != nullptr);
  QCOMPARE(partitionItem->parent()->childCount(), partitionsBefore);
  driveTree->setCurrentItem(partitionItem);

  // Save Data before a scan explains why it cannot save yet.
  screen->SaveData();
  QCOMPARE(prompter.Texts("message").last(),
           QString("Saving function is not available at this step.\n\nTo save recovered data, "
                   "first you need to scan "
                   "the drive and recover the lost data.\n\nSelect the Drive from tree and click "
                   "next to continue."));

  QSignalSpy scanned(screen, &CBasicSearch::scanFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 120000);
  QCOMPARE(screen->CurrentStage(), CBasicSearch::Stage::Results);

  QTreeWidgetItem* root = ResultItem(screen, "Root");
  QTreeWidgetItem* docs = ResultItem(screen, "DOCS");
  QTreeWidgetItem* photos = ResultItem(screen, "PHOTOS");
  QVERIFY(root != nullptr && docs != nullptr && photos != nullptr);

  // The list shows the files of the selected folder.
  const QStringList listed = FilesOf(screen, photos);
  QVERIFY2(listed.contains("IMG_0001.JPG") && listed.contains("IMG_0003.JPG"),
           qPrintable(listed.join(", ")));

  // Nothing checked: nothing to save.
  screen->SaveData();
  QCOMPARE(
      prompter.Texts("message").last(),
      QString(
          "No item has been selected. Please select the item you want to save from left panel."));

  // Two folders checked: their parent becomes partly checked.
  docs->setCheckState(0, Qt::Checked);
  photos->setCheckState(0, Qt::Checked);
  QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
  Screenshot(*screen, "basic-search-results.png");

  QTemporaryDir destination;
  prompter.folders = {destination.path() + "/recovered"};
  QSignalSpy saved(screen, &CBasicSearch::savingDone);
  QTest::mouseClick(screen->findChild<QPushButton*>("saveData"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 120000);
  QCOMPARE(saved.front().front().toString(),
           QString("Recovered data has been saved successfully."));
  QCOMPARE(prompter.Texts("folder"), QStringList{"Select destination folder."});

  const fs::path dest = destination.path().toStdString() + "/recovered";
  int compared = 0;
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
    ++compared;
  }
  QVERIFY(compared >= 5);
  QVERIFY(!fs::exists(dest / "TEMP") && !fs::exists(dest / "_EMP"));
  QVERIFY(!fs::exists(dest / "README.TXT"));  // the root's files only when "Root" itself is checked
  QCOMPARE(orvanta::test::Md5OfFile(image), checksumBefore);

  // Back returns to the main window.
  QTest::mouseClick(screen->findChild<QPushButton*>("back"), Qt::LeftButton);
  QTRY_VERIFY(window.ActiveScreen() == nullptr);
  QVERIFY(window.isVisible());
  QCOMPARE(app.ActiveMode(), Mode::Main);
  QVERIFY2(prompter.unanswered.isEmpty(), qPrintable(prompter.unanswered.join(" | ")));
}

void ShellTest::deepSearchRebuildsACardWithoutBootSector() {
  const fs::path image = orvanta::test::FixtureDir() / "deep-fat32-noboot.img";
  QVERIFY2(fs::exists(image), "fixture images are unpacked by the 'images' test fixture");
  const std::string checksumBefore = orvanta::test::Md5OfFile(image);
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
  QCOMPARE(screen->findChild<QPushButton*>("stop")->text(), QString("Stop Search"));

  // The card has neither a table nor a boot sector: the whole image is offered; a scan needs a
  // file system named.
  auto* driveTree = screen->findChild<QTreeWidget*>("driveTree");
  const DiskInventory& inventory = screen->Inventory();
  QTreeWidgetItem* disk = FindItem(driveTree, [&](QTreeWidgetItem* i) {
    const auto& item =
        inventory.Tree().Item(i->data(0, CBasicSearch::kDriveItemRole).toULongLong());
    return item.kind == DriveItemKind::Disk && item.info &&
           fs::path(item.info->devicePath) == fs::absolute(image);
  });
  QVERIFY(disk != nullptr);
  driveTree->setCurrentItem(disk);
  auto* fsChoice = screen->findChild<QComboBox*>("fsChoice");
  auto* startSector = screen->findChild<QLineEdit*>("startSector");
  auto* endSector = screen->findChild<QLineEdit*>("endSector");
  QCOMPARE(fsChoice->count(), 5);
  fsChoice->setCurrentText("Unknown");
  QCOMPARE(startSector->text(), QString("0"));
  QCOMPARE(endSector->text(), QString::number(volume["sectors"].get<int>()));
  screen->ScanNow();
  QCOMPARE(prompter.Texts("message").last(),
           QString("Select file system type for recovery of selected drive."));
  QCOMPARE(screen->CurrentStage(), CBasicSearch::Stage::DriveSelection);

  // A range past the end of the drive is refused with its limits.
  fsChoice->setCurrentText("FAT32");
  endSector->setText(QString::number(volume["sectors"].get<int>() + 1));
  screen->ScanNow();
  QVERIFY2(prompter.Texts("message").last().startsWith(
               "The sectors to search must lie within the selected drive"),
           qPrintable(prompter.Texts("message").last()));
  endSector->setText(QString::number(volume["sectors"].get<int>()));

  QSignalSpy scanned(screen, &CBasicSearch::scanFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(scanned.count(), 1, 120000);
  QCOMPARE(screen->CurrentStage(), CBasicSearch::Stage::Results);
  QCOMPARE(screen->Session()->partition.modeName, std::string("Deep Search"));

  QTreeWidgetItem* dcim = ResultItem(screen, "DCIM");
  QTreeWidgetItem* notes = ResultItem(screen, "Notes");
  QTreeWidgetItem* camera = ResultItem(screen, "100CAM");
  QVERIFY(dcim != nullptr && notes != nullptr && camera != nullptr &&
          ResultItem(screen, "Music") != nullptr);
  // The files of a folder are read through the geometry the search worked out.
  const QStringList listed = FilesOf(screen, camera);
  QVERIFY2(listed.contains("IMG_0001.JPG") && listed.contains("IMG_0002.JPG"),
           qPrintable(listed.join(", ")));

  dcim->setCheckState(0, Qt::Checked);
  notes->setCheckState(0, Qt::Checked);
  QTemporaryDir destination;
  prompter.folders = {destination.path() + "/recovered"};
  QSignalSpy saved(screen, &CBasicSearch::savingDone);
  QTest::mouseClick(screen->findChild<QPushButton*>("saveData"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 120000);
  QCOMPARE(saved.front().front().toString(),
           QString("Recovered data has been saved successfully."));
  const fs::path dest = destination.path().toStdString() + "/recovered";
  int compared = 0;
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
  QCOMPARE(compared, 3);

  // Save Log keeps the results ("KVX" is added to a name without extension).
  const QString logBase = destination.path() + "/card";
  prompter.files = {logBase};
  QTest::mouseClick(screen->findChild<QPushButton*>("saveLog"), Qt::LeftButton);
  QCOMPARE(prompter.Texts("message").last(),
           QString("The Recovery scanning Log has been saved successfully."));
  const QString log = logBase + ".KVX";
  QVERIFY(QFileInfo::exists(log));
  QTest::mouseClick(screen->findChild<QPushButton*>("back"), Qt::LeftButton);
  QTRY_VERIFY(window.ActiveScreen() == nullptr);

  // The log brings the results back without scanning: what it lists is what the scan listed.
  const auto expectLoaded = [&]() {
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CDeepSearch*>(window.ActiveScreen()) != nullptr, 30000);
    auto* loaded = qobject_cast<CDeepSearch*>(window.ActiveScreen());
    QTRY_COMPARE_WITH_TIMEOUT(loaded->CurrentStage(), CBasicSearch::Stage::Results, 30000);
    QCOMPARE(prompter.Texts("message").last(),
             QString("The Recovery scanning Log  has been loaded successfully."));
    QTreeWidgetItem* cameraAgain = ResultItem(loaded, "100CAM");
    QVERIFY(cameraAgain != nullptr && ResultItem(loaded, "Notes") != nullptr);
    QCOMPARE(FilesOf(loaded, cameraAgain), listed);
    QTest::mouseClick(loaded->findChild<QPushButton*>("back"), Qt::LeftButton);
    QTRY_VERIFY(window.ActiveScreen() == nullptr);
  };
  // From the main window: the log's mode opens the Deep Search screen.
  prompter.files = {log};
  QTest::mouseClick(window.findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  expectLoaded();
  // From the Basic Search screen: a Deep Search log is handed over to the Deep Search screen.
  QTest::mouseClick(window.findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveScreen() != nullptr, 30000);
  QVERIFY(qobject_cast<CDeepSearch*>(window.ActiveScreen()) == nullptr);
  prompter.files = {log};
  QTest::mouseClick(window.ActiveScreen()->findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  expectLoaded();
  // A file that is not a scanning log is refused.
  const QString notALog = destination.path() + "/not-a-log.KVX";
  QFile junk(notALog);
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a scanning log");
  junk.close();
  prompter.files = {notALog};
  QTest::mouseClick(window.findChild<QPushButton*>("loadLog"), Qt::LeftButton);
  QVERIFY2(
      prompter.Texts("message").last().startsWith("The selected scanning log file is invalid."),
      qPrintable(prompter.Texts("message").last()));
  QVERIFY(window.ActiveScreen() == nullptr && !window.LoadingDrives());
  QCOMPARE(orvanta::test::Md5OfFile(image), checksumBefore);
  QVERIFY2(prompter.unanswered.isEmpty(), qPrintable(prompter.unanswered.join(" | ")));
}

void ShellTest::savingQuestionsReachTheUiThreadAndCanBeAbandoned() {
  ScriptedPrompter prompter;
  prompter.replaceReplies.push_back(
      {.answer = ReplaceAnswer::Rename, .newPath = "/dest/a_ov_0.txt"});
  QObject context;
  PrompterSaveDecisions decisions(prompter, &context);

  // A worker's question is answered on this thread while it runs its events.
  ReplaceReply reply;
  std::atomic<bool> done{false};
  std::thread asking([&] {
    reply = decisions.AskReplace("/dest/a.txt", "/dest/a_ov_0.txt");
    done = true;
  });
  QTRY_VERIFY(done.load());
  asking.join();
  QCOMPARE(static_cast<int>(reply.answer), static_cast<int>(ReplaceAnswer::Rename));
  QCOMPARE(reply.newPath, std::string("/dest/a_ov_0.txt"));

  // A window that is closing runs no events: its worker's question is given up, not waited for,
  // and the answer stops the run.
  ReplaceReply abandoned;
  std::thread waiting([&] { abandoned = decisions.AskReplace("/dest/b.txt", "/dest/b_ov_0.txt"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  decisions.Abandon();
  waiting.join();
  QVERIFY(abandoned.cancel);
  QCOMPARE(prompter.Texts("replace").size(), 1);
}

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
