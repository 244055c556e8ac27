/*
 * Builds small exFAT volumes in memory and checks what BasicExfatTraversal finds in them. Geometry
 * fixes the layout, SectorOf and Link place clusters and FAT entries, and ExfatDirWriter lays out
 * directory entry sets slot by slot across a directory's clusters. Each test writes the FAT chains
 * and directories first, then calls Traverse. Traverse runs the walk into a FoundEntries through a
 * sink and flattens the found folders and files into strings that the tests compare in order. The
 * cases cover live and deleted sets, a spoiled checksum, directories spanning clusters, hundreds
 * of folders, looping chains and the tree assembled from the walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/ScanObserver.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// A small exFAT layout: FAT at sector 8, cluster 2 at sector 64, one sector per cluster (16
// entries per directory cluster).
constexpr std::uint64_t kFatSector = 8;
constexpr std::uint64_t kHeap = 64;

// The volume starts at sector 0 and the heap at kHeap, with one sector per cluster, so a cluster
// maps straight to a sector. The root is cluster 2. The FAT has 16 sectors from kFatSector, room
// for 16 × 128 = 2048 four-byte entries, enough for the 2000 clusters.
ExfatGeometry Geometry() {
  return ExfatGeometry{.volumeStart = 0,
                       .heapStart = kHeap,
                       .SPC = 1,
                       .rootCluster = 2,
                       .clusterCount = 2000,
                       .fat = {.firstSector = kFatSector, .lengthSectors = 16}};
}

// Cluster 2 is the first heap cluster, so cluster 2 → sector 64 and cluster 21 → sector 83. There
// is no multiplication, so this holds only while SPC stays 1.
std::uint64_t SectorOf(std::uint32_t cluster) {
  return kHeap + cluster - 2;
}

// Describes one file or folder entry set for ExfatDirWriter::Put. The defaults give a live file
// with no data and a valid checksum; 0x20 is the FAT archive attribute, and the tests pass 0x10,
// the directory attribute, to make a folder.
struct SetSpec {
  std::u16string name;
  std::uint8_t attr = 0x20;
  std::uint32_t firstCluster = 0;
  std::uint64_t length = 0;
  // Sets the stream's NoFatChain flag: the data runs contiguously from firstCluster without FAT
  // entries.
  bool noFatChain = false;
  bool deleted = false;
  // FAT date form: years since 1980 shifted by 9, month shifted by 5, day in the low bits.
  std::uint16_t date = (44 << 9) | (5 << 5) | 18;  // 18 May 2024
  // FAT time form: hours shifted by 11, minutes shifted by 5, seconds halved in the low 5 bits.
  std::uint16_t time = (8 << 11) | (35 << 5) | 20;
  // Flips bits of the checksum after it is computed, so the set no longer matches its own
  // checksum.
  bool spoilChecksum = false;
};

// Writes entry sets into consecutive directory slots, crossing into the following cluster's
// sectors as the directory's own layout dictates (`slots` maps slot n to a sector and offset).
class ExfatDirWriter {
 public:
  // `clusters` lists the directory's clusters in chain order. Slot n goes to clusters[n / 16] at
  // byte 32 × (n % 16), since a 512-byte cluster holds 16 entries.
  ExfatDirWriter(ImageBuilder& image, std::vector<std::uint32_t> clusters)
      : image_(image), clusters_(std::move(clusters)) {}

  void Put(const SetSpec& s) {
    // One name entry per 15 UTF-16 units, rounded up. A 38-unit name needs (38 + 14) / 15 = 3
    // entries, so its set is 5 entries, or 160 bytes.
    const std::size_t nameEntries = (s.name.size() + 14) / 15;
    std::vector<std::uint8_t> set((2 + nameEntries) * 32, 0);
    // Primary file entry, type 0x85. Byte 1 counts the secondary entries (stream plus names), byte
    // 4 holds the attributes, and bytes 12–15 hold the last-modified timestamp with the date in
    // the high half.
    set[0] = 0x85;
    set[1] = static_cast<std::uint8_t>(1 + nameEntries);
    set[4] = s.attr;
    const std::uint32_t stamp = (std::uint32_t{s.date} << 16) | s.time;
    for (int i = 0; i < 4; ++i) set[12 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    std::uint8_t* stream = &set[32];
    // Stream extension entry, type 0xC0. Flag bit 0 marks allocation possible and bit 1 is
    // NoFatChain. Byte 3 is the name length in UTF-16 units. Bytes 8 and 24 are the valid and full
    // data lengths, both set to length. Bytes 20–23 hold the first cluster.
    stream[0] = 0xC0;
    stream[1] = static_cast<std::uint8_t>(0x01 | (s.noFatChain ? 0x02 : 0));
    stream[3] = static_cast<std::uint8_t>(s.name.size());
    for (int i = 0; i < 8; ++i)
      stream[8 + i] = stream[24 + i] = static_cast<std::uint8_t>(s.length >> (8 * i));
    for (int i = 0; i < 4; ++i)
      stream[20 + i] = static_cast<std::uint8_t>(s.firstCluster >> (8 * i));
    for (std::size_t n = 0; n < nameEntries; ++n) {
      std::uint8_t* e = &set[64 + 32 * n];
      // File name entries, type 0xC1, each hold up to 15 UTF-16 units, little-endian, from byte 2.
      // The unused tail of the last one stays zero.
      e[0] = 0xC1;
      for (std::size_t c = 0; c < 15 && n * 15 + c < s.name.size(); ++c) {
        e[2 + 2 * c] = static_cast<std::uint8_t>(s.name[n * 15 + c]);
        e[3 + 2 * c] = static_cast<std::uint8_t>(s.name[n * 15 + c] >> 8);
      }
    }
    // The checksum is computed while bytes 2–3 are still zero, then stored there.
    std::uint16_t checksum = ExfatEntrySetChecksum(set);
    if (s.spoilChecksum) checksum ^= 0x1234;
    set[2] = static_cast<std::uint8_t>(checksum);
    set[3] = static_cast<std::uint8_t>(checksum >> 8);
    // Deletion clears the in-use bit 0x80 of every entry type, so 0x85 becomes 0x05. It runs after
    // the checksum, so the stored checksum is the one over the live type bytes.
    if (s.deleted)
      for (std::size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
    // Copying one 32-byte slot at a time lets a set straddle clusters. In the first test OLD fills
    // slots 15–17: its primary entry lands in cluster 2, its stream and name in cluster 3.
    for (std::size_t i = 0; i < set.size(); i += 32) {
      const std::uint64_t lba = SectorOf(clusters_.at(slot_ / 16));
      std::copy_n(&set[i], 32, image_.At(lba, 32 * (slot_ % 16)));
      ++slot_;
    }
  }
  // An entry of another kind (volume label, bitmap, ...) that the walk passes over.
  void PutOther(std::uint8_t type) {
    // Writes only the type byte and leaves the rest of the slot zero.
    image_.Put8(SectorOf(clusters_.at(slot_ / 16)), 32 * (slot_ % 16), type);
    ++slot_;
  }

 private:
  ImageBuilder& image_;
  std::vector<std::uint32_t> clusters_;
  std::size_t slot_ = 0;
};

// Writes a 4-byte FAT entry, 128 entries per 512-byte sector, so cluster 130 lands in sector
// kFatSector + 1 at offset 8. The tests pass 0xFFFFFFFF to end a chain.
void Link(ImageBuilder& image, std::uint32_t cluster, std::uint32_t next) {
  image.Put32(kFatSector + cluster / 128, (cluster % 128) * 4, next);
}

struct Walk {
  FoundEntries found;
  ScanCounters counters;
  std::vector<std::string> names;  // found folders as "name<-parent", files as "name@key"
};

// Walks from the root through BasicExfatTraversal, with a FoundEntriesSink feeding walk.found and
// the counters. It then lists folders before files, each in found order, appending " (deleted)"
// for deleted records.
void Traverse(const ImageBuilder& image, Walk& walk) {
  SectorReader reader = image.Reader();
  FoundEntriesSink sink(walk.found);
  ExfatWalkContext context{
      .reader = reader, .geometry = Geometry(), .sink = sink, .counters = &walk.counters};
  BasicExfatTraversal(context);
  for (const EntryRecord& r : walk.found.directories.rows)
    walk.names.push_back(ToUtf8(r.name) + "<-" + std::to_string(r.parent) +
                         (r.deleted ? " (deleted)" : ""));
  for (const FileRecord& f : walk.found.files.rows)
    walk.names.push_back(ToUtf8(f.name) + "@" + std::to_string(f.key) +
                         (f.deleted ? " (deleted)" : ""));
}

TEST(ExfatWalk, LiveAndDeletedSetsFoldersAndFiles) {
  // 128 sectors cover heap clusters up to 65, enough for every cluster used below, the highest
  // being 41.
  ImageBuilder image(kHeap + 64);
  // Root: cluster 2 → 3 (a directory spanning two clusters linked in the FAT).
  Link(image, 2, 3);
  Link(image, 3, 0xFFFFFFFF);
  ExfatDirWriter root(image, {2, 3});
  root.PutOther(0x83);  // volume label
  root.PutOther(0x81);  // allocation bitmap
  root.PutOther(0x82);  // up-case table
  root.Put({.name = u"README.txt", .firstCluster = 20, .length = 500});
  root.Put({.name = u"empty file.txt"});                // no data, no cluster: recorded empty
  root.Put({.name = u"lost data.txt", .length = 700});  // data but no cluster: nowhere to read
  root.Put({.name = u"contiguous.bin", .firstCluster = 21, .length = 2000, .noFatChain = true});
  root.Put({.name = u"OLD",
            .attr = 0x10,
            .firstCluster = 10,
            .length = 512,
            .noFatChain = true,
            .deleted = true});
  root.Put({.name = u"Photos from a long holiday abroad 2024",
            .attr = 0x10,
            .firstCluster = 11});  // 3 name entries
  // Deleted with a spoiled checksum, stale.txt appears neither in the names nor in the file count
  // below.
  root.Put({.name = u"stale.txt",
            .firstCluster = 30,
            .length = 9,
            .deleted = true,
            .spoilChecksum = true});
  root.Put({.name = u"after the boundary.txt",
            .firstCluster = 31,
            .length = 7});  // crosses into cluster 3
  // OLD (deleted, contiguous) holds a deleted file; the photos folder a file with a non-ASCII name.
  ExfatDirWriter old(image, {10});
  // OLD has no FAT chain, so its directory is cluster 10 alone and needs no Link. The photos
  // folder uses the FAT, so cluster 11 gets an end-of-chain entry.
  old.Put({.name = u"old document 1.txt", .firstCluster = 40, .length = 300, .deleted = true});
  Link(image, 11, 0xFFFFFFFF);
  ExfatDirWriter photos(image, {11});
  photos.Put({.name = u"été 写真.jpg", .firstCluster = 41, .length = 98});

  Walk walk;
  Traverse(image, walk);
  // Folders come first. Root entries carry 0 as parent or key, not the root's cluster 2. Entries
  // inside OLD and the photos folder carry that folder's first cluster. lost data.txt and
  // stale.txt are absent.
  EXPECT_EQ(walk.names,
            (std::vector<std::string>{
                "OLD<-0 (deleted)", "Photos from a long holiday abroad 2024<-0", "README.txt@0",
                "empty file.txt@0", "contiguous.bin@0", "after the boundary.txt@0",
                "old document 1.txt@10 (deleted)", "été 写真.jpg@11"}));
  EXPECT_EQ(walk.counters.foldersFound.load(), 2u);
  // Seven in all: the six recorded files plus lost data.txt, which has data but no cluster and is
  // counted without a record.
  EXPECT_EQ(walk.counters.filesFound.load(), 7u)
      << "a file without a cluster is counted either way";
  // A file with neither data nor cluster is still recorded, with size and sector both 0.
  const auto empty = std::find_if(walk.found.files.rows.begin(), walk.found.files.rows.end(),
                                  [](const FileRecord& f) { return f.name == u"empty file.txt"; });
  ASSERT_NE(empty, walk.found.files.rows.end());
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->sector, 0u);

  ASSERT_FALSE(walk.found.directories.rows.empty());
  const EntryRecord& oldFolder = walk.found.directories.rows[0];
  // The deleted folder keeps its own cluster as self and starts at sector 64 + 10 − 2 = 72. Its
  // date is copied from the entry.
  EXPECT_EQ(oldFolder.self, 10u);
  EXPECT_EQ(oldFolder.sector, SectorOf(10));
  EXPECT_EQ(oldFolder.date, (44u << 9) | (5 << 5) | 18);
  const auto contiguous =
      std::find_if(walk.found.files.rows.begin(), walk.found.files.rows.end(),
                   [](const FileRecord& f) { return f.name == u"contiguous.bin"; });
  ASSERT_NE(contiguous, walk.found.files.rows.end());
  // A contiguous file keeps its flag and first cluster, starts at sector 64 + 21 − 2 = 83, and
  // reports the full 2000-byte length and the entry's time.
  EXPECT_TRUE(contiguous->noFatChain);
  EXPECT_EQ(contiguous->firstCluster, 21u);
  EXPECT_EQ(contiguous->sector, SectorOf(21));
  EXPECT_EQ(contiguous->size, 2000u);
  EXPECT_EQ(contiguous->time, (8u << 11) | (35 << 5) | 20);
}

TEST(ExfatWalk, ManyFoldersAreAllWalked) {
  // More folders than a fixed pending table of 267 would hold; each holds one file.
  constexpr std::uint32_t kFolders = 400;
  // Folder clusters run up to 476, which is sector 538, inside the 1264-sector image.
  ImageBuilder image(kHeap + 1200);
  std::vector<std::uint32_t> rootClusters;
  // Each folder set takes 3 slots, since a name under 16 units needs one name entry. So 400
  // folders need 1200 slots, or 75 clusters; (400 + 15) / 16 × 3 gives exactly 75, clusters 2 to
  // 76, chained in the FAT.
  for (std::uint32_t i = 0; i < (kFolders + 15) / 16 * 3; ++i) rootClusters.push_back(2 + i);
  for (std::size_t i = 0; i + 1 < rootClusters.size(); ++i)
    Link(image, rootClusters[i], rootClusters[i + 1]);
  Link(image, rootClusters.back(), 0xFFFFFFFF);
  ExfatDirWriter root(image, rootClusters);
  // Folders follow the root's clusters: 2 + 75 = 77 is the first and 476 the last.
  const std::uint32_t firstFolderCluster = 2 + static_cast<std::uint32_t>(rootClusters.size());
  for (std::uint32_t i = 0; i < kFolders; ++i) {
    const std::uint32_t cluster = firstFolderCluster + i;
    root.Put({.name = FromUtf8(Format("folder %u", i)),
              .attr = 0x10,
              .firstCluster = cluster,
              .length = 512,
              .noFatChain = true});
    // Each folder holds one inside.txt, so the file count must equal the folder count.
    ExfatDirWriter(image, {cluster})
        .Put({.name = u"inside.txt", .firstCluster = 1999, .length = 1});
  }
  Walk walk;
  Traverse(image, walk);
  EXPECT_EQ(walk.found.directories.size(), kFolders);
  EXPECT_EQ(walk.found.files.size(), kFolders);
  // The last file found comes from the last folder, keyed by its cluster 77 + 399 = 476, so the
  // walk reaches the end of the folder list.
  EXPECT_EQ(walk.found.files.rows.back().key, firstFolderCluster + kFolders - 1);
}

TEST(ExfatWalk, LoopsAndSelfReferencesEnd) {
  ImageBuilder image(kHeap + 64);
  Link(image, 2, 3);
  Link(image, 3, 2);  // the root's chain loops
  ExfatDirWriter root(image, {2, 3});
  // Four 3-slot file sets and SELF take slots 0–14, all in cluster 2. Cluster 3 is left unwritten.
  for (int i = 0; i < 4; ++i)
    root.Put({.name = FromUtf8(Format("f%d.txt", i)), .firstCluster = 20, .length = 1});
  // A folder that lists itself and the root as sub-folders.
  root.Put({.name = u"SELF", .attr = 0x10, .firstCluster = 12});
  Link(image, 12, 0xFFFFFFFF);
  ExfatDirWriter self(image, {12});
  self.Put({.name = u"SELF", .attr = 0x10, .firstCluster = 12});
  self.Put({.name = u"ROOT", .attr = 0x10, .firstCluster = 2});
  Walk walk;
  Traverse(image, walk);
  // Each file appears once, so neither the looping chain nor the entries pointing back at SELF and
  // the root make the walk list cluster 2 again.
  EXPECT_EQ(walk.found.files.size(), 4u);
  EXPECT_EQ(walk.found.directories.size(), 3u) << "SELF, and the two records inside SELF";
}

TEST(ExfatWalk, TreeAssemblyOverTheWalk) {
  // The root holds folder A at cluster 5, and A holds folder B at cluster 6. B's own cluster is
  // left unwritten.
  ImageBuilder image(kHeap + 64);
  Link(image, 2, 0xFFFFFFFF);
  ExfatDirWriter root(image, {2});
  root.Put({.name = u"A", .attr = 0x10, .firstCluster = 5});
  Link(image, 5, 0xFFFFFFFF);
  ExfatDirWriter(image, {5}).Put({.name = u"B", .attr = 0x10, .firstCluster = 6});
  Walk walk;
  Traverse(image, walk);
  AssemblyOptions options;
  options.fs = FsKind::Exfat;
  // AssembleTree builds walk.found.tree from the found records, with the options selecting exFAT.
  AssembleTree(walk.found, options);
  const ResultTree& tree = walk.found.tree;
  ASSERT_FALSE(tree.empty());
  // The first item's children form the top level. `shown` collects their texts for the failure
  // message.
  const auto top = tree.Children(tree.FirstItem());
  std::string shown;
  for (TreeItem item : top) shown += ToUtf8(tree.At(item).text) + ";";
  // Nothing was lost: no lost-folder item.
  ASSERT_EQ(top.size(), 1u) << shown;
  EXPECT_EQ(walk.found.lostFolderItem, 0u);
  // A single top-level child with B beneath it shows that A hangs from the root and B from A.
  const auto underA = tree.Children(top[0]);
  ASSERT_EQ(underA.size(), 1u);
  EXPECT_EQ(ToUtf8(tree.At(underA[0]).text), "B");
}

}  // namespace
}  // namespace orvanta
