/*
 * Checks how CarveNaming turns carved-file types into output folders and names, and how
 * MakeCarveRoot and MakeFreshCarveRoot set up the folder a search writes into. A CarveNaming first
 * gets its rows, one per type label, from BuildPhotoRows or BuildCheckedRows. Each
 * PrepareCarvedFile call then picks the row for a type, advances its counters and creates the file
 * under the pass folder. ResetTypeRows runs between the General and Thorough passes. An injected
 * OutputOpener lets tests make single names fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "scan/CarveNaming.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Only the extension matters for naming; the header is filled in so the definition is complete.
FileType1 Type(std::string extension) {
  FileType1 type;
  type.extension = std::move(extension);
  type.offset = 1;
  ParseHeaderText("FFD8", type);
  return type;
}

PhotoDefinitions PhotoTypes(std::initializer_list<const char*> general,
                            std::initializer_list<const char*> advance = {}) {
  PhotoDefinitions defs;
  for (const char* ext : general) defs.general.Append(Type(ext));
  for (const char* ext : advance) defs.advance.Append(Type(ext));
  return defs;
}

// The path of a prepared file relative to the pass folder, "" when it failed.
std::string Prepare(CarveNaming& naming, const FileType1& type, const fs::path& pass,
                    bool thorough = false) {
  // PrepareCarvedFile both picks the name and creates the file, so a success must leave the file
  // on disk.
  auto output = naming.PrepareCarvedFile(type, pass, thorough);
  if (!output) return "";
  EXPECT_TRUE(fs::exists(output->Path()));
  return fs::relative(output->Path(), pass).generic_string();
}

// In Photo mode one counter runs across all types of a pass. Here jpg, png and jpg get 1, 2 and 3,
// each in the folder of its own extension, with the prefix GNDR in the General pass.
TEST(CarveNaming, PhotoCounterIsSharedByTheTypesOfAPass) {
  TempDir dir;
  CarveNaming naming(CarveMode::Photo);
  naming.BuildPhotoRows(PhotoTypes({".jpg", ".png"}));
  const fs::path general = dir.Path() / "General";
  EXPECT_EQ(Prepare(naming, Type(".jpg"), general), "jpg/GNDR00001.jpg");
  EXPECT_EQ(Prepare(naming, Type(".png"), general), "png/GNDR00002.png");
  EXPECT_EQ(Prepare(naming, Type(".jpg"), general), "jpg/GNDR00003.jpg");

  // The Thorough pass starts again at 1, in unsuffixed folders.
  naming.ResetTypeRows();
  // After ResetTypeRows the Thorough pass counts from 1 again, with the prefix THDR.
  const fs::path omitted = dir.Path() / "Omitted";
  EXPECT_EQ(Prepare(naming, Type(".jpg"), omitted, true), "jpg/THDR00001.jpg");
}

// kFilesPerFolder is 50000. With 49999 files already in the folder, the next one still lands there
// as number 50000. The one after opens jpg_001, carries _001 in its name and sets the folder's
// count back to 1.
TEST(CarveNaming, FolderRollsOverAfterFiftyThousandFiles) {
  TempDir dir;
  CarveNaming naming(CarveMode::Photo);
  naming.BuildPhotoRows(PhotoTypes({".jpg"}));
  CarveTypeRow& row = naming.Rows()[0];
  row.inFolderCount = kFilesPerFolder - 1;
  naming.PassFileCounter() = kFilesPerFolder - 1;
  EXPECT_EQ(Prepare(naming, Type(".jpg"), dir.Path()), "jpg/GNDR50000.jpg");  // the 50000th stays
  EXPECT_EQ(Prepare(naming, Type(".jpg"), dir.Path()), "jpg_001/GNDR50001_001.jpg");
  EXPECT_EQ(row.inFolderCount, 1u);

  struct Case {
    std::uint32_t folder;
    std::uint64_t counter;
    std::string expected;
  };
  // folderNumber is the folder that is full, and the new folder is one higher, padded to three
  // digits: 9 gives jpg_010 and 99 gives jpg_100. The counter is padded to five digits but widens
  // when larger, so 123455 becomes GNDR123456 rather than being cut.
  for (const Case& c :
       {Case{9, 10, "jpg_010/GNDR00011_010.jpg"}, Case{99, 20, "jpg_100/GNDR00021_100.jpg"},
        Case{1, 123455, "jpg_002/GNDR123456_002.jpg"}}) {
    row.folderNumber = c.folder;
    row.inFolderCount = kFilesPerFolder;
    naming.PassFileCounter() = c.counter;
    EXPECT_EQ(Prepare(naming, Type(".jpg"), dir.Path()), c.expected);
  }
}

// Photo rows merge types by prefix, ignoring case: a row covers an extension when its label starts
// with it. Built as tiff then tif, tif falls under tiff. Built as tif then TIFF, TIFF is not a
// prefix of tif and gets its own row, so .tiff finds only row 1 and .TIF finds row 0 first.
TEST(CarveNaming, PhotoRowsUsePrefixLookupVideoRowsExactLookup) {
  CarveNaming tiffFirst(CarveMode::Photo);
  tiffFirst.BuildPhotoRows(PhotoTypes({".tiff"}, {".tif"}));
  ASSERT_EQ(tiffFirst.Rows().size(), 1u);  // "tif" is covered by the row "tiff"
  EXPECT_EQ(tiffFirst.RowFor(Type(".tif")), 0u);

  CarveNaming tifFirst(CarveMode::Photo);
  tifFirst.BuildPhotoRows(PhotoTypes({".tif", ".TIFF"}));
  ASSERT_EQ(tifFirst.Rows().size(), 2u);
  EXPECT_EQ(tifFirst.RowFor(Type(".tiff")), 1u);
  EXPECT_EQ(tifFirst.RowFor(Type(".TIF")), 0u);

  // Video rows come only from checked list entries, so AVI gets none. Lookup is exact, so MP and
  // MP4 are separate rows, each found only by its own extension.
  TypeListModel list;
  list.Rows() = {{"MP4", "", true}, {"MP", "", true}, {"AVI", "", false}};
  CarveNaming video(CarveMode::Video);
  video.BuildCheckedRows(list);
  ASSERT_EQ(video.Rows().size(), 2u);
  EXPECT_EQ(video.RowFor(Type(".mp")), 1u);
  EXPECT_EQ(video.RowFor(Type(".mp4")), 0u);
}

// Video names are the label followed by the type's own five-digit counter. ResetTypeRows leaves
// that counter running into the Thorough pass, giving MP400003, while the count of files in the
// current folder starts again at 1.
TEST(CarveNaming, VideoNamesCarryTheTypeAndCountOnAcrossPasses) {
  TempDir dir;
  TypeListModel list;
  list.Rows() = {{"MP4", "", true}, {"AVI", "", true}};
  CarveNaming naming(CarveMode::Video);
  naming.BuildCheckedRows(list);
  EXPECT_EQ(Prepare(naming, Type(".MP4"), dir.Path() / "General"), "MP4/MP400001.MP4");
  EXPECT_EQ(Prepare(naming, Type(".AVI"), dir.Path() / "General"), "AVI/AVI00001.AVI");
  EXPECT_EQ(Prepare(naming, Type(".MP4"), dir.Path() / "General"), "MP4/MP400002.MP4");
  naming.ResetTypeRows();
  EXPECT_EQ(Prepare(naming, Type(".MP4"), dir.Path() / "Omitted", true), "MP4/MP400003.MP4");
  EXPECT_EQ(naming.Rows()[0].fileCounter, 3u);
  EXPECT_EQ(naming.Rows()[0].inFolderCount, 1u);
}

TEST(CarveNaming, AccessDeniedNamesAreSkippedOtherFailuresAreFatal) {
  TempDir dir;
  std::set<std::string> denied = {"GNDR00001.jpg", "GNDR00002.jpg", "MP400001.MP4"};
  int otherError = 0;
  // A negated errno from the opener counts as a failure; otherwise the real OpenOutputFile creates
  // the file.
  const OutputOpener opener = [&](const fs::path& path) {
    if (otherError != 0) return -otherError;
    if (denied.contains(path.filename().string())) return -EACCES;
    return OpenOutputFile(path);
  };
  CarveNaming photo(CarveMode::Photo, opener);
  photo.BuildPhotoRows(PhotoTypes({".jpg"}));
  // A name refused with EACCES is skipped but its number is used up, so the first photo file is
  // GNDR00003; the video type's own counter likewise moves to 2.
  EXPECT_EQ(Prepare(photo, Type(".jpg"), dir.Path()), "jpg/GNDR00003.jpg");
  EXPECT_EQ(Prepare(photo, Type(".jpg"), dir.Path()), "jpg/GNDR00004.jpg");

  TypeListModel list;
  list.Rows() = {{"MP4", "", true}};
  CarveNaming video(CarveMode::Video, opener);
  video.BuildCheckedRows(list);
  EXPECT_EQ(Prepare(video, Type(".MP4"), dir.Path()), "MP4/MP400002.MP4");
  EXPECT_EQ(video.Rows()[0].fileCounter, 2u);

  // Any other error, here ENOSPC, ends preparation with kOutputFailedText instead of trying the
  // next name.
  otherError = ENOSPC;
  auto failed = photo.PrepareCarvedFile(Type(".jpg"), dir.Path(), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kOutputFailedText);

  // A destination that vanished fails the same way.
  otherError = 0;
  // The pass folder cannot be created under /proc, so preparation fails here as well.
  auto gone = photo.PrepareCarvedFile(Type(".jpg"), "/proc/orvanta-nonexistent/General", false);
  EXPECT_FALSE(gone);
}

TEST(CarveNaming, LabelsFromDefinitionFilesNeverLeaveThePassFolder) {
  TempDir dir;
  const fs::path pass = dir.Path() / "General";
  TypeListModel list;
  // Labels taken from definition files may hold path separators, "..", characters not allowed in
  // Windows names, and control bytes.
  list.Rows() = {{"../../ETC", "", true},
                 {"..", "", true},
                 {"A:B*C?", "", true},
                 {std::string("X\x01/Y", 4), "", true}};
  CarveNaming naming(CarveMode::Signature);
  naming.BuildCheckedRows(list);
  for (const char* ext : {"./../../ETC", "...", ".A:B*C?", ".X\x01/Y"}) {
    auto output = naming.PrepareCarvedFile(Type(ext), pass, false);
    ASSERT_TRUE(output) << ext;
    const fs::path parent = output->Path().parent_path();
    // Whatever the label, the file's folder must sit directly under the pass folder, and neither
    // that folder nor the file name may contain a forbidden character.
    EXPECT_EQ(parent.parent_path(), pass) << output->Path();
    const std::string folder = parent.filename().string();
    EXPECT_NE(folder, "..");
    EXPECT_EQ(folder.find_first_of("/\\:*?\"<>|\x01"), std::string::npos) << folder;
    EXPECT_EQ(output->FileName().find_first_of("/\\:*?\"<>|\x01"), std::string::npos)
        << output->FileName();
  }
  // SafeNamePart maps an empty name or ".." to "unnamed" and cuts long names to 100 characters.
  EXPECT_EQ(SafeNamePart(".."), "unnamed");
  EXPECT_EQ(SafeNamePart(""), "unnamed");
  EXPECT_EQ(SafeNamePart(std::string(300, 'a')).size(), 100u);
}

TEST(CarveNaming, CarveRootNeedsAnExistingDestination) {
  TempDir dir;
  // Surrounding spaces are trimmed from the destination, and the root is orvanta plus the mode's
  // search folder, created on the way.
  auto root = MakeCarveRoot("  " + dir.Path().string() + "  ", CarveMode::Video);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, dir.Path() / "orvanta" / "Video Search");
  EXPECT_TRUE(fs::is_directory(*root));
  EXPECT_EQ(*MakeCarveRoot(dir.Path().string(), CarveMode::Photo),
            dir.Path() / "orvanta" / "Photo Search");
  EXPECT_EQ(*MakeCarveRoot(dir.Path().string(), CarveMode::Signature),
            dir.Path() / "orvanta" / "Signature Search");
  // A destination that does not exist is an error, and it is not created.
  auto missing = MakeCarveRoot((dir.Path() / "absent").string(), CarveMode::Photo);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoDestinationText);
  EXPECT_FALSE(fs::exists(dir.Path() / "absent"));
}

TEST(CarveNaming, FreshCarveRootKeepsEarlierSearches) {
  TempDir dir;
  const fs::path base = dir.Path() / "orvanta" / "Photo Search";
  // An empty root (left by a search that found nothing) is used again.
  EXPECT_EQ(*MakeFreshCarveRoot(dir.Path().string(), CarveMode::Photo), base);
  // An existing empty root is reused, so two calls give the same folder.
  EXPECT_EQ(*MakeFreshCarveRoot(dir.Path().string(), CarveMode::Photo), base);
  fs::create_directories(base / "General" / "jpg");
  // Once the root holds files, the next search gets "(2)" and earlier results stay in place.
  const fs::path second = base.parent_path() / "Photo Search (2)";
  EXPECT_EQ(*MakeFreshCarveRoot(dir.Path().string(), CarveMode::Photo), second);
  EXPECT_TRUE(fs::is_directory(second));
  // The next search takes the next free number: "(2)" exists, even while empty.
  EXPECT_EQ(*MakeFreshCarveRoot(dir.Path().string(), CarveMode::Photo),
            base.parent_path() / "Photo Search (3)");
  EXPECT_TRUE(fs::is_directory(base / "General" / "jpg"));
  // A destination that does not exist fails here too.
  EXPECT_FALSE(MakeFreshCarveRoot((dir.Path() / "absent").string(), CarveMode::Photo));
}

}  // namespace
}  // namespace orvanta
