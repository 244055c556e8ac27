#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ScanObserver.h"
#include "base/Text.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

struct Folder {
  std::string name;
  std::uint64_t self;
  std::uint64_t parent;
};

void AddAll(FoundEntries& found, const std::vector<Folder>& folders) {
  for (const Folder& f : folders)
    AddFoundFolder(found.directories,
                   EntryRecord{.name = FromUtf8(f.name), .self = f.self, .parent = f.parent});
}

// The tree as indented lines, depth first, children in order.
std::vector<std::string> Render(const ResultTree& tree) {
  std::vector<std::string> lines;
  if (tree.empty()) return lines;
  struct Frame {
    TreeItem item;
    int depth;
  };
  std::vector<Frame> stack{{tree.FirstItem(), 0}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    lines.push_back(std::string(2 * frame.depth, ' ') + ToUtf8(tree.At(frame.item).text));
    const auto children = tree.Children(frame.item);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({*it, frame.depth + 1});
  }
  return lines;
}

AssemblyOptions Options(AssemblyVariant variant, std::string fs, ScanObserver* observer = nullptr) {
  AssemblyOptions options;
  options.variant = variant;
  options.fs = FsKindOf(fs);
  options.observer = observer;
  return options;
}

class RecordingObserver : public ScanObserver {
 public:
  void Status(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

TEST(TreeAssembly, EmptyTableMakesNoRootAndNoLostFolder) {
  FoundEntries found;
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_TRUE(found.tree.empty());
  EXPECT_EQ(found.lostFolderItem, 0u);
}

TEST(TreeAssembly, PlacesChildrenFoundBeforeTheirParentAndKeepsFoundOrder) {
  FoundEntries found;
  AddAll(
      found,
      {{"Deep", 30, 20}, {"Photos", 10, 0}, {"Mid", 20, 10}, {"Music", 11, 0}, {"Also", 21, 10}});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(found.tree), (std::vector<std::string>{"Root", "  Photos", "    Mid",
                                                          "      Deep", "    Also", "  Music"}));
  EXPECT_EQ(found.lostFolderItem, 0u) << "every parent was found";
  EXPECT_TRUE(found.directories.empty());
  EXPECT_EQ(found.folderNodes.placedCount, 5u);
}

TEST(TreeAssembly, NamingRules) {
  DirNumberCounter programRun;  // the running number outlives one scan
  programRun.next = 41;
  FoundEntries found;
  found.dirNumbers = &programRun;
  AddAll(found, {{"Same", 20, 0},
                 {"Same", 21, 0},
                 {"", 22, 0},
                 {"OVT_Miscellaneous", 23, 0},
                 {"Sub", 10, 20}});
  // Nameless records: one anchored by the placing pass is named after its cluster; one whose
  // parent (10) is only placed after it was passed takes the running number in the sub-folder
  // step.
  found.directories.rows.push_back(EntryRecord{.self = 15, .parent = 10});
  found.directories.rows.push_back(EntryRecord{.self = 16, .parent = 20});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32"));
  // The refused record makes no lost-folder item: nothing was lost.
  EXPECT_EQ(Render(found.tree),
            (std::vector<std::string>{"Root", "  Same", "    Sub", "      DIR_41", "    DIR_16",
                                      "  Same_21", "  DIR_22"}));
  EXPECT_EQ(found.lostFolderItem, 0u);
  EXPECT_EQ(programRun.next, 42);
  EXPECT_FALSE(found.folderMap.Contains(23))
      << "a medium folder named OVT_Miscellaneous is refused";
}

TEST(TreeAssembly, LostFoldersGoUnderMiscellaneous) {
  FoundEntries found;
  // The lost walk goes in parent order. 50's parent 40 is never found; 60's parent 50 is placed
  // earlier in the walk. 70's parent 80 is placed only later: no second pass follows.
  AddAll(
      found,
      {{"Top", 10, 0}, {"Orphan", 50, 40}, {"Child", 60, 50}, {"Early", 70, 80}, {"Late", 80, 98}});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(found.tree),
            (std::vector<std::string>{"Root", "  Top", "  OVT_Miscellaneous", "    Orphan",
                                      "      Child", "    Early", "    Late"}));
  const FolderNode* lost = found.NodeOf(found.lostFolderItem);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->self, kLostFolderSelf);
  EXPECT_EQ(lost->parent, 0u) << "FAT32 stores the root parent 5 as 0";
  EXPECT_EQ(lost->date, 0u);
  EXPECT_EQ(found.NodeOf(found.folderMap.Find(50).value())->parent, kLostFolderSelf);
  EXPECT_TRUE(found.tree.At(found.lostFolderItem).expanded);
}

TEST(TreeAssembly, LostFolderItemSitsUnderRootAndOnlyWhenSomethingWasLost) {
  // A FAT folder at cluster 5 with a sub-folder: 5 is the NTFS root's number, not FAT's.
  FoundEntries found;
  AddAll(found, {{"Five", 5, 0}, {"Inner", 9, 5}, {"Top", 10, 0}});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(found.tree), (std::vector<std::string>{"Root", "  Five", "    Inner", "  Top"}));
  EXPECT_EQ(found.lostFolderItem, 0u);

  // Folders a scan already knows to be lost keep what they hold; the item goes under "Root".
  FoundEntries lost;
  AddAll(lost,
         {{"Five", 5, 0}, {"Orphan", 50, 40}, {"Known", 60, kLostFolderSelf}, {"Kid", 61, 60}});
  AssembleTree(lost, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(lost.tree), (std::vector<std::string>{"Root", "  Five", "  OVT_Miscellaneous",
                                                         "    Known", "      Kid", "    Orphan"}));
  EXPECT_EQ(lost.tree.At(lost.lostFolderItem).parent, lost.tree.FirstItem());
}

TEST(TreeAssembly, RootDirectoryRowsLeftOverBecomeDeletedLostFolders) {
  FoundEntries found;
  AddAll(found, {{"Top", 10, 0}, {"Orphan", 50, 99}});
  found.rootDirectoryRows.push_back(
      {.cluster = 77, .name = u"GONE", .date = 0x5A21, .time = 0x6000});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT16"));
  const auto item = found.folderMap.Find(77);
  ASSERT_TRUE(item);
  EXPECT_EQ(found.tree.At(*item).parent, found.lostFolderItem);
  EXPECT_EQ(found.NodeOf(*item)->deleted, 1u);
  EXPECT_EQ(found.NodeOf(*item)->date, 0x5A21u);
}

TEST(TreeAssembly, NtfsRules) {
  FoundEntries found;
  // Record 5 (the root itself) is not top-level; a record with parent and self 0x0FFFFFFF is.
  AddAll(found, {{"zeta", 40, 5},
                 {".root", 5, 5},
                 {"alpha", 41, 5},
                 {"inner", 42, 41},
                 {"Keep", kLostFolderSelf, kLostFolderSelf}});
  AssembleTree(found, Options(AssemblyVariant::Ntfs, "NTFS"));
  // Record 5 is left over but is the root, not a lost folder: no lost-folder item. NTFS sorts
  // the top level by name.
  EXPECT_EQ(Render(found.tree),
            (std::vector<std::string>{"Root", "  Keep", "  alpha", "    inner", "  zeta"}));
  EXPECT_FALSE(found.folderMap.Contains(5));
}

TEST(TreeAssembly, ParentsCompareAsThirtyTwoBitInTheSubFolderStep) {
  FoundEntries found;
  // Found first so the placing pass cannot anchor it; the sub-folder step compares low words.
  AddAll(found, {{"Child", 20, 0x100000007ull}, {"Seven", 7, 0}});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "exFAT"));
  EXPECT_EQ(Render(found.tree), (std::vector<std::string>{"Root", "  Seven", "    Child"}));
  EXPECT_EQ(found.NodeOf(found.folderMap.Find(7).value())->parent, 5u)
      << "exFAT stores parent 0 as 5";
}

TEST(TreeAssembly, FatFolderAtClusterFiveKeepsItsSubFolders) {
  // Parent 5 stands for the root too, unless a folder really starts at cluster 5.
  FoundEntries withFive;
  AddAll(withFive, {{"Inner", 9, 5}, {"Five", 5, 0}, {"Top", 7, 0}});
  AssembleTree(withFive, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(withFive.tree),
            (std::vector<std::string>{"Root", "  Five", "    Inner", "  Top"}));

  FoundEntries withoutFive;
  AddAll(withoutFive, {{"Inner", 9, 5}, {"Top", 7, 0}});
  AssembleTree(withoutFive, Options(AssemblyVariant::FatExfat, "FAT32"));
  EXPECT_EQ(Render(withoutFive.tree), (std::vector<std::string>{"Root", "  Top", "  Inner"}));
}

TEST(TreeAssembly, StepTextsAreReportedInOrder) {
  RecordingObserver observer;
  FoundEntries found;
  AddAll(found, {{"A", 10, 0}});
  AssembleTree(found, Options(AssemblyVariant::FatExfat, "FAT32", &observer));
  EXPECT_EQ(observer.texts,
            (std::vector<std::string>{
                "[ Step 2 of 5 ] Shorting Directory Information. Please wait...",
                "[ Step 3 of 5 ] Arranging Directory Information. Please wait...",
                "[ Step 4 of 5 ] Arranging Sub Directory Information. Please wait...",
                "[ Step 5 of 5 ] Manage Lost Directory Information. Please "
                "wait..."}));
  EXPECT_EQ(AssemblyStepText(AssemblyVariant::Deep, FsKind::Fat32, AssemblyStep::MultipleFs, 2, 3),
            "[ Step 3 of 7 ] Arranging Multiple File System ( 2 / 3 ) "
            "Directory Information. "
            "Please wait...");
  EXPECT_EQ(AssemblyStepText(AssemblyVariant::Deep, FsKind::Ntfs, AssemblyStep::ListAllLost),
            "[ Step 6 of 6 ] List All Lost Directory Information. Please wait...");
  EXPECT_EQ(AssemblyStepText(AssemblyVariant::Deep, FsKind::Ntfs, AssemblyStep::Sorting), "");
}

TEST(TreeAssembly, CancelableArrangementStopsAtTheStopState) {
  FoundEntries found;
  AddAll(found, {{"A", 10, 0}, {"B", 11, 0}});
  std::stop_source stop;
  stop.request_stop();
  AssemblyOptions options = Options(AssemblyVariant::FatExfat, "FAT32");
  options.cancelable = true;
  options.stop = stop.get_token();
  ArrangeDirectories(found, options);
  EXPECT_TRUE(found.tree.empty());
  options.cancelable = false;
  ArrangeDirectories(found, options);
  EXPECT_EQ(found.folderNodes.placedCount, 2u);
}

TEST(TreeAssembly, FatFoldersPlacedDuringTheScanAreListedAtOnce) {
  FoundEntries found;
  AddAll(found, {{"A", 10, 0}, {"B", 11, 10}});
  std::vector<std::uint32_t> listed;
  AssemblyOptions options = Options(AssemblyVariant::FatExfat, "FAT16");
  options.scanRunning = true;
  options.onFatFolderPlaced = [&](FoundEntries&, FolderNode& node) { listed.push_back(node.self); };
  AssembleTree(found, options);
  EXPECT_EQ(listed, (std::vector<std::uint32_t>{10, 11}));
}

TEST(ResultTreeChecks, CheckingPropagatesDownAndSummarisesUp) {
  ResultTree tree;
  const TreeItem root = tree.Insert(0, u"Root", std::nullopt);
  const TreeItem a = tree.Insert(root, u"a", 0);
  const TreeItem a1 = tree.Insert(a, u"a1", 1);
  const TreeItem a2 = tree.Insert(a, u"a2", 2);
  const TreeItem b = tree.Insert(root, u"b", 3);
  tree.SetCheck(a1, true);
  EXPECT_EQ(tree.At(a).check, CheckState::PartiallyChecked);
  EXPECT_EQ(tree.At(root).check, CheckState::PartiallyChecked);
  tree.SetCheck(a2, true);
  EXPECT_EQ(tree.At(a).check, CheckState::Checked);
  tree.SetCheck(b, true);
  EXPECT_EQ(tree.At(root).check, CheckState::Checked);
  tree.SetCheck(root, false);
  for (TreeItem item : {root, a, a1, a2, b}) EXPECT_EQ(tree.At(item).check, CheckState::Unchecked);
}

TEST(FileTableOrder, FilesOfOneFolderFormOneRun) {
  FileTable files;
  for (std::uint64_t key : {9ull, 3ull, 0xFFFFFFFFFFull, 3ull, 9ull})
    files.rows.push_back(
        FileRecord{.name = FromUtf8(std::to_string(files.rows.size())), .key = key});
  files.SortByKey();
  const auto run = files.FilesOf(3);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0].name, u"1");
  EXPECT_EQ(run[1].name, u"3");
  EXPECT_EQ(files.FilesOf(0xFFFFFFFFFFull).size(), 1u);
  EXPECT_TRUE(files.FilesOf(4).empty());
}

}  // namespace
}  // namespace orvanta
