// The drive side of the search screens, driven through their windows: the information list
// beside the drive tree, "Refresh Drive List", the logical-or-physical question, the sector range
// slider, the keys the screens take and leave, and the end-of-scan notice.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "FakeMachine.h"
#include "GuiSupport.h"
#include "TestSupport.h"
#include "ui/CBasicSearch.h"
#include "ui/CDeepSearch.h"
#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"
#include "ui/CLogicalDlg.h"
#include "ui/DriveInfoPanel.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"
#include "ui/Prompter.h"
#include "ui/RangeRow.h"
#include "ui/ResultBrowser.h"
#include "ui/SavingDialogs.h"
#include "ui/Startup.h"

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::ui;
using Json = nlohmann::json;
using test::FindItem;

namespace {

// Builds the startup options each test's application gets; the image paths are passed through
// unchanged, and an empty list leaves only the drives the app finds itself.
StartupOptions Options(const std::vector<std::string>& images = {}) {
  StartupOptions options;
  options.definitionFolder = ORVANTA_BUILD_DIR;  // the build copies the definition files there
  options.images = images;
  return options;
}

// Saves a picture of the window only when ORVANTA_SCREENSHOT_DIR is set. Without that variable the
// call does nothing, so tests run the same with or without it.
void Screenshot(QWidget& window, const char* name) {
  const QString folder = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
  if (!folder.isEmpty()) window.grab().save(folder + "/" + name);
}

// Matches the whole column-0 text, not a prefix. Callers that know only the start of a label use
// FindItem with startsWith instead.
QTreeWidgetItem* ItemLabelled(QWidget* screen, const QString& label) {
  return FindItem(screen->findChild<QTreeWidget*>("driveTree"),
                  [&](QTreeWidgetItem* i) { return i->text(0) == label; });
}

// The rows of the information list, each as its column texts.
std::vector<std::vector<std::string>> InfoRows(QWidget* screen) {
  // Every column of every top-level row is read, so an empty cell still appears as an empty
  // string. Each row has as many entries as the list has columns, which lets it compare directly
  // with DetailsOf's name/value pairs.
  auto* list = screen->findChild<QTreeWidget*>("driveInfo");
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < list->columnCount(); ++c)
      row.push_back(list->topLevelItem(r)->text(c).toStdString());
    rows.push_back(row);
  }
  return rows;
}

// Gives a listing node's "details" array as name/value pairs in their listed order. A node without
// "details" yields no rows, because the default empty array is used.
std::vector<std::vector<std::string>> DetailsOf(const Json& node) {
  std::vector<std::vector<std::string>> rows;
  for (const Json& row : node.value("details", Json::array()))
    rows.push_back({row["name"].get<std::string>(), row["value"].get<std::string>()});
  return rows;
}

// Depth-first search that tests a node before its children, so the first match in document order
// wins. The result points into the given json and stays valid only while that json lives.
const Json* FindNode(const Json& node, const std::function<bool(const Json&)>& match) {
  if (match(node)) return &node;
  for (const Json& child : node["children"])
    if (const Json* found = FindNode(child, match)) return found;
  return nullptr;
}

// The bytes of a file, written over `node` from byte `offset`.
void CopyInto(const fs::path& from, const fs::path& node, std::uint64_t offset) {
  std::ifstream in(from, std::ios::binary);
  // Opened for both reading and writing so the device node is neither truncated nor created. It
  // must already exist, and its bytes outside the copied span stay as they were.
  std::fstream out(node, std::ios::binary | std::ios::in | std::ios::out);
  // The offset is in bytes; callers pass a sector number times 512.
  out.seekp(static_cast<std::streamoff>(offset));
  out << in.rdbuf();
}

// A USB card holding one FAT16 partition from sector 2048 (the "around" fixture volume), listed
// both as disk sdb with its partition and as the logical drive sdb1. The card is larger than its
// partition, as cards are (a table whose partition lies in a tiny disk is not believed).
struct FakeCard {
  // The partition covers sectors 2048 to 2048 + 16384 = 18432, well inside the 49152-sector disk.
  static constexpr std::uint64_t kStart = 2048, kSectors = 16384, kDisk = 49152;
  explicit FakeCard(test::FakeMachine& machine, const std::string& name = "sdb",
                    const std::string& numbers = "8:16") {
    test::SparseImage disk(kDisk);
    // Only the first table entry is filled, describing kSectors sectors from kStart.
    disk.PutMbrEntry(0, 0, 0x06, kStart, kSectors);
    machine.AddDisk({.name = name,
                     .busPath = std::string(test::FakeMachine::kUsbPath) + name,
                     .sectors = kDisk,
                     .removable = true,
                     .vendor = "Generic",
                     .model = "Card Reader",
                     .devNumbers = numbers},
                    disk);
    const fs::path volume = test::FixtureDir() / "fat16-around.img";
    // The volume lands at byte 2048 × 512 = 1048576 of the disk node, where the table entry says
    // the partition begins.
    CopyInto(volume, machine.Dev(name), kStart * 512);
    // The partition's device numbers take the disk's major and the disk's minor plus one: "8:16"
    // gives "8:17" and "8:32" gives "8:33".
    machine.AddPartition(name, name + "1", kStart, kSectors, test::SparseImage(kDisk),
                         numbers.substr(0, numbers.find(':')) + ":" +
                             std::to_string(std::stoi(numbers.substr(numbers.find(':') + 1)) + 1));
    // The partition's own node gets the same volume from byte 0, so reading the partition and
    // reading the disk at kStart give the same bytes.
    CopyInto(volume, machine.Dev(name + "1"), 0);
  }
};

// A Basic or Deep screen over the fake machine's drives.
std::unique_ptr<SearchScreen> ScreenOn(CKestrelApp& app, const test::FakeMachine& machine,
                                       bool deep = false) {
  // The mode name given to the inventory follows the screen type, Deep or Basic.
  InventoryOptions options{.modeName = deep ? "Deep Search" : "Basic Search"};
  auto inventory = std::make_unique<DiskInventory>(machine.Devices(), options);
  // The drives are listed before the screen takes ownership of the inventory, so the screen starts
  // with a filled tree.
  inventory->ListDrives(0);
  std::unique_ptr<SearchScreen> screen;
  if (deep)
    screen = std::make_unique<CDeepSearch>(app, std::move(inventory));
  else
    screen = std::make_unique<CBasicSearch>(app, std::move(inventory));
  screen->show();
  return screen;
}

// Scans the selected item and returns the names of the result tree's folders and of the root's
// files, sorted.
QStringList ScanAndList(SearchScreen& screen) {
  // The spy is attached before the click so a quickly emitted scanFinished is not missed.
  QSignalSpy scanned(&screen, &SearchScreen::scanFinished);
  QTest::mouseClick(screen.findChild<QPushButton*>("scanNow"), Qt::LeftButton);
  // Waits up to two minutes. A timeout or any stage other than Results both give the single "<no
  // results>" entry, which callers check for.
  if (!scanned.wait(120000) || screen.CurrentStage() != SearchScreen::Stage::Results)
    return {"<no results>"};
  auto* browser = screen.findChild<ResultBrowser*>("resultBrowser");
  // A separate "<populating>" marker tells a browser that never finished filling apart from a scan
  // that failed.
  if (!QTest::qWaitFor([&] { return !browser->Populating(); }, 60000)) return {"<populating>"};
  QStringList names;
  auto* tree = screen.findChild<QTreeView*>("resultTree");
  // The visitor always returns false, so the walk never stops early and every index of the folder
  // tree is named.
  test::FindIndex(tree->model(), [&](const QModelIndex& i) {
    names << i.data().toString();
    return false;
  });
  // The root's files get a "file:" prefix, so a file cannot be mistaken for a folder with the same
  // name.
  auto* list = screen.findChild<QAbstractItemView*>("fileList");
  for (int r = 0; r < list->model()->rowCount(); ++r)
    names << "file:" + list->model()->index(r, FileListModel::Name).data().toString();
  // Sorting makes lists from two scans comparable whatever order the views filled in.
  names.sort();
  return names;
}

// Formats the slider's edges as "lower-upper", for example "100-900" right after
// SetSectorRange(100, 900, 0, 1000).
QString Edges(const RangeSlider& slider) {
  return QString("%1-%2").arg(slider.Lower()).arg(slider.Upper());
}

}  // namespace

// Each private slot is one QtTest case. Every case builds its own prompter and application, so no
// case relies on state left by another.
class DrivePanelTest : public QObject {
  Q_OBJECT

 private slots:
  void informationListShowsWhatTheListingGives();
  void refreshKeepsTheSelectionAndShowsANewDevice();
  void physicalScanOfALogicalDriveFindsWhatTheLogicalScanFinds();
  void rangeSliderAndEditsStayInStep();
  void deepRangeFollowsTheSelection();
  void deepLogShowsItsFileSystemAndRange();
  void queuedCylinderSearchFindsTheVolumeOfABlankTable();
  void deepLogicalDriveSearchRecognisesTheVolume();
  void keysAndTheCloseBox();
  void completedBasicSearchSaysSo();
  void linksNobodyCanOpenAreOfferedForCopying();
};

// Checks the Basic screen's information list against the JSON listing the command-line tool gives
// for the same image file.
void DrivePanelTest::informationListShowsWhatTheListingGives() {
  const fs::path image = fs::absolute(test::FixtureDir() / "mbr-extended.img");
  QVERIFY(fs::exists(image));
  std::string out;
  // The tool's error output is discarded and its exit status must be 0 before its output is
  // parsed.
  QCOMPARE(test::RunCommand(std::string(ORVANTA_CLI) + " list --json --image " +
                                test::ShellQuote(image.string()) + " 2>/dev/null",
                            out),
           0);
  const Json listing = Json::parse(out);
  // The disk is found by its absolute path, the same string passed to the app below, so both sides
  // describe one image.
  const Json* diskNode = FindNode(listing["tree"], [&](const Json& n) {
    return n.value("kind", "") == "disk" && n.value("devicePath", "") == image.string();
  });
  QVERIFY(diskNode != nullptr);

  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options({image.string()}));
  QVERIFY(!app.Initialise().has_value());
  CKestrelDlg window(app);
  window.show();
  // Choosing Basic mode opens a screen asynchronously, hence the wait of up to 30 seconds for
  // ActiveScreen.
  QTest::mouseClick(window.findChild<QToolButton*>("modeBasic"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return window.ActiveScreen() != nullptr; }, 30000));
  QWidget* screen = window.ActiveScreen();
  auto* panel = screen->findChild<DriveInfoPanel*>("driveInfoPanel");
  QVERIFY(panel != nullptr);
  // At first the root is selected and the prompt asks for a drive.
  QVERIFY(panel->PromptShown());
  QCOMPARE(screen->findChild<QLabel*>("drivePrompt")->text(),
           QString("Select drive to start recovery..."));

  // The disk: the thirteen rows, the image's file name as its model, its path as a tooltip.
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  // The tree label comes from the listing itself, so the lookup depends on GUI and tool agreeing
  // on labels.
  QTreeWidgetItem* disk = ItemLabelled(screen, QString::fromStdString((*diskNode)["label"]));
  QVERIFY(disk != nullptr);
  QCOMPARE(disk->toolTip(0), QString::fromStdString(image.string()));
  tree->setCurrentItem(disk);
  QVERIFY(!panel->PromptShown());
  // Every row, name and value, must equal the listing's details in order.
  QCOMPARE(InfoRows(screen), DetailsOf(*diskNode));
  QCOMPARE(InfoRows(screen).front()[1], std::string("mbr-extended.img"));
  Screenshot(*screen, "drive-info-disk.png");

  // Each partition: the seven rows; the screen's mode is its search mode.
  QCOMPARE((*diskNode)["children"].size(), std::size_t{4});
  for (const Json& part : (*diskNode)["children"]) {
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < disk->childCount(); ++i)
      if (disk->child(i)->text(0).toStdString() == part["label"].get<std::string>())
        item = disk->child(i);
    QVERIFY(item != nullptr);
    tree->setCurrentItem(item);
    auto expected = DetailsOf(part);
    // The fourth row names the search mode, which the screen fills with its own mode and not the
    // listing's.
    expected[3][1] = "Basic Search";
    QCOMPARE(InfoRows(screen), expected);
    // Only the partition starting at sector 67584 gets a picture.
    if (part["start"] == 67584) Screenshot(*screen, "drive-info-partition.png");
  }

  // "Physical Drives": one row per disk, as the listing's table.
  tree->setCurrentItem(ItemLabelled(screen, "Physical Drives"));
  // The "Physical Drives" item shows the listing's table for that node, one row per disk.
  const Json* physical =
      FindNode(listing["tree"], [](const Json& n) { return n["kind"] == "physicalDrives"; });
  QCOMPARE(InfoRows(screen), (*physical)["table"].get<std::vector<std::vector<std::string>>>());
  // Selecting the root brings the drive prompt back instead of rows.
  tree->setCurrentItem(ItemLabelled(screen, "My Computer"));
  QVERIFY(panel->PromptShown());

  // Icons by label: the tree's items carry the listing's icon indices.
  QCOMPARE(diskNode->value("icon", -1), static_cast<int>(DriveIcon::Disk));
  // The screen is a dialog; finishing it with Accepted ends the case cleanly.
  qobject_cast<QDialog*>(screen)->done(QDialog::Accepted);
}

// Checks that a logical drive shows its own rows, and that Refresh Drive List adds a new card
// while keeping the selected partition.
void DrivePanelTest::refreshKeepsTheSelectionAndShowsANewDevice() {
  test::FakeMachine machine;
  FakeCard card(machine);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine);
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  // startsWith is used because the label carries a file-system suffix, "Partition - 1 ( FAT16 )".
  QTreeWidgetItem* partition =
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0).startsWith("Partition - 1"); });
  QVERIFY(partition != nullptr);
  tree->setCurrentItem(partition);
  // The parent's label is kept so it can be compared after the tree is rebuilt.
  const QString parentLabel = partition->parent()->text(0);

  // A logical drive shows its nine rows, from the listing's record.
  const DriveTree& listed = screen->Inventory().Tree();
  // The first logical drive under the logical root is the card's sdb1.
  const DriveTreeItemId drive = listed.Item(listed.LogicalRoot()).children.front();
  QTreeWidgetItem* driveItem =
      ItemLabelled(screen.get(), QString::fromStdString(listed.Item(drive).label));
  tree->setCurrentItem(driveItem);
  std::vector<std::vector<std::string>> expected;
  // The expected rows come from LogicalDriveDetailRows over the inventory's own record, not from
  // fixed text.
  for (const DetailRow& row : LogicalDriveDetailRows(*listed.Item(drive).info))
    expected.push_back({row.name, row.value});
  QCOMPARE(InfoRows(screen.get()), expected);
  // Beyond comparing the rows, three values are pinned: the size 16384, FAT16, and the volume
  // label AROUND16.
  QCOMPARE(expected[1][1], std::to_string(FakeCard::kSectors));
  QCOMPARE(expected[2][1], std::string("FAT16"));
  QCOMPARE(expected[4][1], std::string("AROUND16"));
  // The partition is reselected so the refresh has a selection to keep.
  tree->setCurrentItem(partition);

  // A second card arrives; Refresh shows it and keeps the partition selected.
  FakeCard second(machine, "sdc", "8:32");
  QTest::mouseClick(screen->findChild<QPushButton*>("refreshDriveList"), Qt::LeftButton);
  // The inventory's tree is read again after the click, not reused from before.
  const DriveTree& fresh = screen->Inventory().Tree();
  // Two disks under the physical root show the new card was picked up.
  QCOMPARE(fresh.Item(fresh.PhysicalRoot()).children.size(), std::size_t{2});
  QVERIFY(tree->currentItem() != nullptr);
  QCOMPARE(tree->currentItem()->text(0), QString("Partition - 1 ( FAT16 )"));
  QCOMPARE(tree->currentItem()->parent()->text(0), parentLabel);
  QCOMPARE(InfoRows(screen.get())[1][1], std::string("1"));
}

// Scans the card's logical drive once answering Logical and once answering Physical, and expects
// the same names both times.
void DrivePanelTest::physicalScanOfALogicalDriveFindsWhatTheLogicalScanFinds() {
  test::FakeMachine machine;
  FakeCard card(machine);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  // Indexing by answer - 1 relies on the two answers being 1 and 2.
  QStringList found[2];
  for (int answer : {CLogicalDlg::Logical, CLogicalDlg::Physical}) {
    auto screen = ScreenOn(app, machine);
    const DriveTree& listed = screen->Inventory().Tree();
    const DriveTreeItemId drive = listed.Item(listed.LogicalRoot()).children.front();
    // The logical drive reports the partition's first sector, 2048, so a physical scan knows where
    // the volume lies.
    QCOMPARE(listed.Item(drive).info->firstSector, FakeCard::kStart);
    screen->findChild<QTreeWidget*>("driveTree")
        ->setCurrentItem(
            ItemLabelled(screen.get(), QString::fromStdString(listed.Item(drive).label)));
    // The scripted prompter returns this answer when the logical-or-physical question is shown.
    prompter.dialogResults = {answer};
    found[answer - 1] = ScanAndList(*screen);
    // The question is the next-to-last dialog recorded; one more dialog follows it during the
    // scan.
    QCOMPARE(prompter.Texts("dialog").at(prompter.Texts("dialog").size() - 2),
             QString("orvanta::ui::CLogicalDlg"));
    QVERIFY2(found[answer - 1].contains("BIG") && found[answer - 1].contains("FRAG"),
             qPrintable(found[answer - 1].join(", ")));
  }
  // The sorted names from both scans must match exactly.
  QCOMPARE(found[1], found[0]);
  // Cancel starts nothing.
  auto screen = ScreenOn(app, machine);
  const DriveTree& listed = screen->Inventory().Tree();
  screen->findChild<QTreeWidget*>("driveTree")
      ->setCurrentItem(
          ItemLabelled(screen.get(),
                       QString::fromStdString(
                           listed.Item(listed.Item(listed.LogicalRoot()).children.front()).label)));
  // With Cancel scripted, ScanNow must leave the screen at drive selection.
  prompter.dialogResults = {CLogicalDlg::Cancel};
  screen->ScanNow();
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::DriveSelection);
  // The question built on its own names the device path in its heading.
  CLogicalDlg question("/dev/sdb1");
  QCOMPARE(question.findChild<QLabel*>("heading")->text(),
           QString("You have selected a Logical Partition ( /dev/sdb1 ) to "
                   "recover data."));
  question.show();
  // Escape gives Physical, not Cancel.
  QTest::keyClick(&question, Qt::Key_Escape);
  QCOMPARE(question.result(), int(CLogicalDlg::Physical));
}

// Checks that the range row's text edits, slider edges and limits follow one another, and how
// Apply accepts or refuses a range.
void DrivePanelTest::rangeSliderAndEditsStayInStep() {
  ScriptedPrompter prompter;
  RangeRow row(nullptr);
  row.resize(600, row.sizeHint().height());
  row.show();
  // Edges 100 and 900 within limits 0 to 1000, as the min and max labels show.
  row.SetSectorRange(100, 900, 0, 1000);
  RangeSlider* slider = row.Slider();
  auto* start = row.findChild<QLineEdit*>("startSector");
  auto* end = row.findChild<QLineEdit*>("endSector");
  QCOMPARE(row.findChild<QLabel*>("minSector")->text(), QString("0"));
  QCOMPARE(row.findChild<QLabel*>("maxSector")->text(), QString("1000"));
  QCOMPARE(Edges(*slider), QString("100-900"));

  // Typing moves the edges; an end before the start leaves them.
  start->clear();
  QTest::keyClicks(start, "250");
  end->clear();
  QTest::keyClicks(end, "750");
  QCOMPARE(Edges(*slider), QString("250-750"));
  end->clear();
  // An end of 200 before the start of 250 is ignored and the upper edge stays at 750.
  QTest::keyClicks(end, "200");
  QCOMPARE(slider->Upper(), std::uint64_t{750});

  // Dragging an edge writes the edits; the left edge at the far left is the minimum.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, slider->height() / 2));
  QTest::mouseMove(slider, QPoint(0, slider->height() / 2));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(0, slider->height() / 2));
  QCOMPARE(slider->Lower(), std::uint64_t{0});
  QCOMPARE(start->text(), QString("0"));
  // The end edit matches the upper edge's value, whatever the drag left there.
  QCOMPARE(end->text(), QString::number(slider->Upper()));
  // A click at the far right moves the upper edge to the maximum, 1000.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
  QCOMPARE(end->text(), QString("1000"));
  slider->setFocus();
  // With the slider focused, one Right key moves the lower edge from 0 to 10, and the start edit
  // follows.
  QTest::keyClick(slider, Qt::Key_Right);
  QCOMPARE(start->text(), QString("10"));
  QCOMPARE(slider->Lower(), std::uint64_t{10});

  // New limits pull the edges inside them and the edits follow.
  slider->SetLimits(0, 500);
  QCOMPARE(end->text(), QString("500"));

  // A range outside the limits is refused with the reason, a good one narrows the scan.
  row.SetFsChoice("FAT32");
  end->setText("1200");
  CurrentPartition partition{.fs = FsKind::Fat16, .startSector = 0, .endSector = 1000};
  QVERIFY(!row.Apply(partition, prompter));
  QCOMPARE(prompter.Texts("message").last(),
           QString("The sectors to search must lie within the selected drive, "
                   "from sector 0 to "
                   "sector 500, and the start must come before the end."));
  // An end of 400 passes. The partition takes FAT32 from the choice box, the start 10 from the
  // edit, and the end 400.
  end->setText("400");
  QVERIFY(row.Apply(partition, prompter));
  QVERIFY(partition.fs == FsKind::Fat32);
  QCOMPARE(partition.startSector, std::uint64_t{10});
  QCOMPARE(partition.endSector, std::uint64_t{400});

  // The file-system choice from a listing's text.
  auto* choice = row.findChild<QComboBox*>("fsChoice");
  // A listing's text picks the file system: plain "FAT" gives FAT16, text containing FAT32 gives
  // FAT32, and ext4 gives Unknown.
  const std::pair<const char*, const char*> choices[] = {{"FAT", "FAT16"},
                                                         {"Partition ( FAT32 )", "FAT32"},
                                                         {"NTFS", "NTFS"},
                                                         {"exFAT", "exFAT"},
                                                         {"ext4", "Unknown"}};
  for (const auto& [text, chosen] : choices) {
    row.SetFsChoice(text);
    QCOMPARE(choice->currentText(), QString(chosen));
  }
}

// Checks how the Deep screen's range row fills in for the disk, its partition, the logical drive
// and the root.
void DrivePanelTest::deepRangeFollowsTheSelection() {
  test::FakeMachine machine;
  FakeCard card(machine);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine, true);
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  // The range row is found by the object name "CRangeSlider".
  auto* row = screen->findChild<RangeRow*>("CRangeSlider");
  // The texts are read as start, end, min, max and file system.
  const auto texts = [&] {
    return QStringList{row->findChild<QLineEdit*>("startSector")->text(),
                       row->findChild<QLineEdit*>("endSector")->text(),
                       row->findChild<QLabel*>("minSector")->text(),
                       row->findChild<QLabel*>("maxSector")->text(),
                       row->findChild<QComboBox*>("fsChoice")->currentText()};
  };
  const QString total = QString::number(FakeCard::kDisk);
  tree->setCurrentItem(
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0).contains("(Disk"); }));
  // For the disk the start is the partition's 2048, the end and maximum are the disk's 49152
  // sectors, and FAT16 is chosen.
  QCOMPARE(texts(), (QStringList{"2048", total, "0", total, "FAT16"}));
  tree->setCurrentItem(
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0).startsWith("Partition - 1"); }));
  // For the partition the range is 2048 to 2048 + 16384 = 18432, while the limits stay the whole
  // disk.
  QCOMPARE(texts(), (QStringList{"2048", "18432", "0", total, "FAT16"}));
  const DriveTree& listed = screen->Inventory().Tree();
  tree->setCurrentItem(ItemLabelled(
      screen.get(), QString::fromStdString(
                        listed.Item(listed.Item(listed.LogicalRoot()).children.front()).label)));
  // The logical drive counts from its own sector 0, so both range and limits run 0 to 16384.
  QCOMPARE(texts(), (QStringList{"0", "16384", "0", "16384", "FAT16"}));
  // Selecting the root hides the range row.
  tree->setCurrentItem(tree->topLevelItem(0));
  QVERIFY(!row->isVisible());
}

// Checks that a Deep Search log keeps the chosen file system and the narrowed range, and restores
// them when loaded.
void DrivePanelTest::deepLogShowsItsFileSystemAndRange() {
  const fs::path image = fs::absolute(test::FixtureDir() / "mbr-extended.img");
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options({image.string()}));
  QVERIFY(!app.Initialise().has_value());
  // Unlike ScreenOn, this screen lists the machine's real block devices plus the image file.
  const auto deepScreen = [&] {
    auto inventory = std::make_unique<DiskInventory>(
        platform::BlockDevices(),
        InventoryOptions{.modeName = "Deep Search", .images = {image.string()}});
    inventory->ListDrives(0);
    auto screen = std::make_unique<CDeepSearch>(app, std::move(inventory));
    screen->show();
    return screen;
  };
  // A Deep Search of the FAT32 partition at 67584, narrowed to part of it, kept in a log.
  QTemporaryDir folder;
  // The log lives in the temporary folder, which is removed when the case ends.
  const QString log = folder.path() + "/fat32.KVX";
  {
    auto screen = deepScreen();
    auto* tree = screen->findChild<QTreeWidget*>("driveTree");
    tree->setCurrentItem(FindItem(tree, [](QTreeWidgetItem* i) {
      // Only the FAT32 partition under the disk item is taken, not any item with the same label
      // elsewhere in the tree.
      return i->text(0) == "Partition - 2 ( FAT32 )" && i->parent()->text(0).contains("Disk");
    }));
    // The range runs from the partition's start, 67584, to 140000.
    screen->findChild<QLineEdit*>("endSector")->setText("140000");
    QVERIFY(!ScanAndList(*screen).contains("<no results>"));
    // The prompter supplies this path as the file chosen in the save dialog.
    prompter.files = {log};
    screen->SaveLog();  // written on a worker behind the wait window
    // The log counts as saved once the file exists and the Save Log button is enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(log) && screen->findChild<QPushButton*>("saveLog")->isEnabled(), 30000);
  }
  // Loaded into a new screen, the file-system box and the range say what was searched.
  auto screen = deepScreen();
  screen->LoadLog(log);  // read on a worker
  QTRY_COMPARE_WITH_TIMEOUT(screen->CurrentStage(), SearchScreen::Stage::Results, 30000);
  QCOMPARE(screen->findChild<QComboBox*>("fsChoice")->currentText(), QString("FAT32"));
  QCOMPARE(screen->findChild<QLineEdit*>("startSector")->text(), QString("67584"));
  QCOMPARE(screen->findChild<QLineEdit*>("endSector")->text(), QString("140000"));
}

// A disk with no table entries must get one queued partition search, which finds the FAT32 volume
// placed at sector 63.
void DrivePanelTest::queuedCylinderSearchFindsTheVolumeOfABlankTable() {
  // A card without a partition table whose FAT32 volume starts at head 1 of cylinder 0.
  test::FakeMachine machine;
  constexpr std::uint64_t kVolumeStart = 63, kDisk = 98304;
  machine.AddDisk({.name = "sdb",
                   .busPath = std::string(test::FakeMachine::kUsbPath) + "sdb",
                   .sectors = kDisk,
                   .removable = true,
                   .devNumbers = "8:16"},
                  test::SparseImage(kDisk));
  // The volume starts at byte 63 × 512 = 32256.
  CopyInto(test::FixtureDir() / "fat32-hard.img", machine.Dev("sdb"), kVolumeStart * 512);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine);
  QCOMPARE(screen->Inventory().QueuedPartitionSearches().size(), std::size_t{1});
  QSignalSpy searched(screen.get(), &SearchScreen::partitionSearchFinished);
  screen->RunQueuedSearches();
  QVERIFY(searched.wait(60000));
  QCOMPARE(searched.front().front().toString(),
           QString("Found 1 more partitions in selected Disk ( Disk - 0 )"));
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  QTreeWidgetItem* found =
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0) == "Partition - 1 ( FAT32 )"; });
  QVERIFY(found != nullptr);
  // The found partition is drawn in green, (0, 128, 0).
  QCOMPARE(found->foreground(0).color(), QColor(0, 128, 0));
  tree->setCurrentItem(found);
  // The fifth row holds the found volume's start, 63.
  QCOMPARE(InfoRows(screen.get())[4][1], std::to_string(kVolumeStart));
  // Searched once: the disk has its partition now.
  screen->RunQueuedSearches();
  QCOMPARE(searched.count(), 1);
}

// Checks that, with no partition table on the disk, a partition search from the logical drive sdb1
// finds its FAT32 volume and a Deep scan reads it.
void DrivePanelTest::deepLogicalDriveSearchRecognisesTheVolume() {
  // The card's table is gone; the system still knows its partition sdb1, a FAT32 volume.
  test::FakeMachine machine;
  // The volume spans sectors 2048 to 2048 + 81920 = 83968, inside the 98304-sector disk.
  constexpr std::uint64_t kStart = 2048, kSectors = 81920, kDisk = 98304;
  machine.AddDisk({.name = "sdb",
                   .busPath = std::string(test::FakeMachine::kUsbPath) + "sdb",
                   .sectors = kDisk,
                   .removable = true,
                   .devNumbers = "8:16"},
                  test::SparseImage(kDisk));
  const fs::path volume = test::FixtureDir() / "fat32-hard.img";
  CopyInto(volume, machine.Dev("sdb"), kStart * 512);
  machine.AddPartition("sdb", "sdb1", kStart, kSectors, test::SparseImage(kDisk), "8:17");
  CopyInto(volume, machine.Dev("sdb1"), 0);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine, true);
  const DriveTree& listed = screen->Inventory().Tree();
  const DriveTreeItemId drive = listed.Item(listed.LogicalRoot()).children.front();
  // The disk lists no partitions because its table is blank.
  QCOMPARE(listed.ChildCount(listed.Item(listed.PhysicalRoot()).children.front()), std::size_t{0});
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  tree->setCurrentItem(
      ItemLabelled(screen.get(), QString::fromStdString(listed.Item(drive).label)));
  QSignalSpy searched(screen.get(), &SearchScreen::partitionSearchFinished);
  QTest::mouseClick(screen->findChild<QPushButton*>("searchMorePartitions"), Qt::LeftButton);
  QVERIFY(searched.wait(60000));
  QVERIFY2(searched.front().front().toString().startsWith("Found 1 more partitions in selected "
                                                          "Drive ( Drive - "),
           qPrintable(searched.front().front().toString()));
  // The recognised volume is selected under its drive, with its row and its range.
  QVERIFY(tree->currentItem() != nullptr);
  QVERIFY2(tree->currentItem()->text(0).startsWith("Recognised1 - ") &&
               tree->currentItem()->text(0).endsWith(" - FAT32"),
           qPrintable(tree->currentItem()->text(0)));
  const auto rows = InfoRows(screen.get());
  // A recognised volume shows a single row, its file system.
  QCOMPARE(rows.size(), std::size_t{1});
  QCOMPARE(rows[0][1], std::string("FAT32"));
  // The start is 0 because the range counts from the drive's own first sector.
  QCOMPARE(screen->findChild<QLineEdit*>("startSector")->text(), QString("0"));
  QCOMPARE(screen->findChild<QComboBox*>("fsChoice")->currentText(), QString("FAT32"));
  // A Deep Search of it finds the volume's folders.
  const QStringList found = ScanAndList(*screen);
  QVERIFY2(found.size() > 1 && !found.contains("<no results>"), qPrintable(found.join(", ")));
}

// Checks which keys the drive-selection screen ignores, that Return presses a focused button, and
// what the close box does once results exist.
void DrivePanelTest::keysAndTheCloseBox() {
  test::FakeMachine machine;
  FakeCard card(machine);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine);
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  tree->setCurrentItem(
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0).startsWith("Partition - 1"); }));
  tree->setFocus();
  QSignalSpy finished(screen.get(), &QDialog::finished);
  // Return, Enter and Escape on the tree neither start a scan nor finish the dialog.
  QTest::keyClick(tree, Qt::Key_Return);
  QTest::keyClick(tree, Qt::Key_Enter);
  QTest::keyClick(tree, Qt::Key_Escape);
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::DriveSelection);
  QVERIFY(screen->isVisible());
  QCOMPARE(finished.count(), 0);
  // Enter on a focused button presses it.
  auto* scanNow = screen->findChild<QPushButton*>("scanNow");
  scanNow->setFocus();
  QSignalSpy scanned(screen.get(), &SearchScreen::scanFinished);
  // Return on the focused Scan Now button starts the scan.
  QTest::keyClick(scanNow, Qt::Key_Return);
  QVERIFY(scanned.wait(60000));
  QCOMPARE(screen->CurrentStage(), SearchScreen::Stage::Results);
  auto* browser = screen->findChild<ResultBrowser*>("resultBrowser");
  QVERIFY(QTest::qWaitFor([&] { return !browser->Populating(); }, 60000));
  // The close box (and Alt+F4) asks what becomes of the results no log keeps; leaving them ends
  // the program.
  QSignalSpy exits(screen.get(), &SearchScreen::exitRequested);
  // The confirmation is answered with leaving without saving, so closing asks the program to exit
  // exactly once.
  prompter.dialogResults = {CExit_Confirmation::ExitWithoutSaving};
  screen->close();
  QCOMPARE(exits.count(), 1);
}

// Checks the end-of-scan notice, the counters and the folder label after a Basic scan of the
// card's partition.
void DrivePanelTest::completedBasicSearchSaysSo() {
  test::FakeMachine machine;
  FakeCard card(machine);
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  auto screen = ScreenOn(app, machine);
  auto* tree = screen->findChild<QTreeWidget*>("driveTree");
  tree->setCurrentItem(
      FindItem(tree, [](QTreeWidgetItem* i) { return i->text(0).startsWith("Partition - 1"); }));
  const QStringList found = ScanAndList(*screen);
  QVERIFY(found.contains("BIG"));
  // The only dialog shown is the completion notice.
  QCOMPARE(prompter.Texts("dialog"), QStringList{"orvanta::ui::CMsgStand"});
  // The counters saw the folders and their files while the scan ran; its last folder is shown.
  QVERIFY2(screen->findChild<QLabel*>("counters")
               ->text()
               .contains(QRegularExpression("Folder Entries: [1-9][0-9]* && File Entries: [1-9]")),
           qPrintable(screen->findChild<QLabel*>("counters")->text()));
  QVERIFY(!screen->findChild<QLabel*>("currentFolder")->text().isEmpty());
  QVERIFY(!screen->findChild<QLabel*>("status")->text().startsWith("sectors"));
  // The notice's text for a Basic search, with the two flags as given here.
  QCOMPARE(CMsgStand::MainText(Mode::Basic, true, false),
           QString("Recovery is completed in Basic Search Mode, If your data "
                   "is not recovered, "
                   "use other search modes to recover your data."));
}

// Checks that, when no link can be opened, the user is asked and a yes copies the link to the
// clipboard.
void DrivePanelTest::linksNobodyCanOpenAreOfferedForCopying() {
  ScriptedPrompter prompter;
  CKestrelApp app(prompter, Options());
  QVERIFY(!app.Initialise().has_value());
  // The opener always fails, so each link falls back to a question.
  app.SetUrlOpener([](const QUrl&) { return false; });
  // The answers are used in order: yes for the web link, no for the mail link, yes for the manual.
  prompter.answers = {true, false, true};
  app.OpenLink("https://example.org/review");
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("https://example.org/review"));
  // Declining leaves the clipboard holding the web link from before.
  app.OpenLink("mailto:help@example.org?subject=x");
  app.OpenManual();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(app.ManualPath().string()));
  const QStringList questions = prompter.Texts("question");
  QCOMPARE(questions.size(), 3);
  // The mail question names the bare address, without the scheme and the query.
  QVERIFY(questions[1].startsWith("No program on this computer could open help@example.org\n"));
}

// QTEST_MAIN creates the application object and runs the slots in order. The moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(DrivePanelTest)
#include "DrivePanelTest.moc"
