/*
 * Checks that ReadVolumeIdentity reports a volume's file-system name, label and serial for FAT,
 * NTFS and exFAT. Boot sectors and records are written byte by byte into an ImageBuilder and read
 * through Identify; the committed fixture images are read through OffsetSource, which presents a
 * volume deep inside a disk image as if it began at byte 0. Broken fix-ups, impossible geometry
 * and short sources must give an empty label or name, while a serial already read stays.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "fs/VolumeIdentity.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// A window onto a source, so that a volume inside a disk image reads from its own sector 0.
class OffsetSource final : public BlockSource {
 public:
  OffsetSource(std::shared_ptr<BlockSource> inner, std::uint64_t offset, std::uint64_t size)
      : inner_(std::move(inner)), offset_(offset), size_(size) {}
  // Refuses any read that does not fit the window. Testing at > size_ first keeps size_ - at from
  // wrapping: with size 1000, a 20-byte read at 990 is refused because 20 > 10.
  bool ReadAt(std::uint64_t at, std::span<std::uint8_t> out) override {
    if (at > size_ || out.size() > size_ - at) return false;
    return inner_->ReadAt(offset_ + at, out);
  }
  std::uint64_t SizeBytes() const override { return size_; }

 private:
  std::shared_ptr<BlockSource> inner_;
  std::uint64_t offset_, size_;
};

// Reads from sector 0 of the whole image, so the builders below put their boot sector there.
VolumeIdentity Identify(const ImageBuilder& img) {
  auto source = img.Source();
  return ReadVolumeIdentity(*source);
}

TEST(VolumeIdentity, LabelsOfEveryFixtureVolume) {
  const auto images = test::FixtureImages();
  if (images.empty()) GTEST_SKIP() << "no fixture images unpacked";
  int checked = 0;
  for (const auto& image : images) {
    const auto manifest = test::LoadManifest(image);
    std::string error;
    std::shared_ptr<BlockSource> file = FileBlockSource::Open(image.string(), error);
    ASSERT_TRUE(file) << error;
    for (const auto& volume : manifest.value("volumes", nlohmann::json::array())) {
      if (!volume.contains("label")) continue;
      // The manifest gives the start in sectors; the window runs from there to the end of the
      // file.
      const std::uint64_t start = volume["start"].get<std::uint64_t>() * kSectorSize;
      OffsetSource source(file, start, file->SizeBytes() - start);
      const VolumeIdentity id = ReadVolumeIdentity(source);
      EXPECT_EQ(id.fsName, volume["fs"].get<std::string>()) << image << " at " << start;
      EXPECT_EQ(id.label, volume["label"].get<std::string>()) << image << " at " << start;
      EXPECT_TRUE(id.serial.has_value()) << image << " at " << start;
      ++checked;
    }
  }
  // Fails a run in which no manifest listed a labelled volume, so nothing was compared.
  EXPECT_GT(checked, 0);
}

// The extended fields begin at 38 on FAT16 and 66 on FAT32: the signature byte, the serial one
// byte after it and the 11-byte label five after it. The type name goes at 54 or 82.
void PutFatBoot(ImageBuilder& img, bool fat32, std::uint8_t extSignature, std::string_view label,
                std::uint32_t serial) {
  const std::size_t sig = fat32 ? 66 : 38;
  img.Put8(0, sig, extSignature);
  img.Put32(0, sig + 1, serial);
  std::string padded(label);
  padded.resize(11, ' ');
  img.PutText(0, sig + 5, padded);
  if (fat32)
    img.PutText(0, 82, "FAT32   ");
  else
    img.PutText(0, 54, "FAT16   ");
  img.PutBootSignature(0);
}

TEST(VolumeIdentity, FatBootSectorFields) {
  struct Case {
    const char* what;
    bool fat32;
    std::uint8_t ext;
    std::string label;
    std::string fs, expectedLabel;
    std::optional<std::uint32_t> serial;
  };
  // Every image carries serial 0xCAFE1234. With 0x29 both label and serial are read, with 0x28
  // only the serial, and with 0 neither. "NO NAME" reads as no label.
  const std::vector<Case> cases = {
      {"FAT32 with label", true, 0x29, "MY CARD", "FAT32", "MY CARD", 0xCAFE1234},
      {"FAT16 with label", false, 0x29, "CAMERA", "FAT16", "CAMERA", 0xCAFE1234},
      {"serial only", false, 0x28, "IGNORED", "FAT16", "", 0xCAFE1234},
      {"no extended fields", true, 0x00, "IGNORED", "FAT32", "", std::nullopt},
      {"unnamed volume", true, 0x29, "NO NAME", "FAT32", "", 0xCAFE1234},
      {"control characters", false, 0x29,
       "A\x07"
       "B\x1b",
       "FAT16", "A?B?", 0xCAFE1234},
      {"Latin-1 byte", false, 0x29, "CAF\xC9", "FAT16", "CAF\xC3\x89", 0xCAFE1234}};
  for (const Case& c : cases) {
    ImageBuilder img(4);
    PutFatBoot(img, c.fat32, c.ext, c.label, 0xCAFE1234);
    const VolumeIdentity id = Identify(img);
    EXPECT_EQ(id.fsName, c.fs) << c.what;
    EXPECT_EQ(id.label, c.expectedLabel) << c.what;
    EXPECT_EQ(id.serial, c.serial) << c.what;
  }
  // FAT12 is reported only as "FAT". A 100-byte source, shorter than a sector, gives no name.
  ImageBuilder fat12(4);
  fat12.PutText(0, 54, "FAT12   ");
  fat12.PutBootSignature(0);
  EXPECT_EQ(Identify(fat12).fsName, "FAT");
  EXPECT_EQ(Identify(ImageBuilder(4)).fsName, "");
  MemoryBlockSource tiny(std::vector<std::uint8_t>(100, 0xFF));
  EXPECT_EQ(ReadVolumeIdentity(tiny).fsName, "");
}

// An NTFS volume whose $Volume record (record 3 of the MFT at cluster 4) carries a name.
ImageBuilder NtfsVolume(std::u16string_view name, bool breakFixup) {
  ImageBuilder img(64);
  img.PutText(0, 3, "NTFS    ");
  img.Put16(0, 11, 512);
  img.Put8(0, 13, 8);                       // 4 KiB clusters
  img.Put64(0, 48, 4);                      // $MFT at cluster 4
  img.Put8(0, 64, 0xF6);                    // records of 2^10 bytes
  img.Put64(0, 72, 0x1122334455667788ull);  // serial
  img.PutBootSignature(0);
  // 4 clusters of 4096 bytes plus 3 records of 1024 bytes is 19456 bytes, which is sector 38.
  const std::uint64_t rec = (4 * 4096 + 3 * 1024) / 512;
  img.PutText(rec, 0, "FILE");
  // The array holds 3 words: sequence number 7, then the true last bytes of the record's two
  // sectors, where 7 stands instead. breakFixup writes 8 in the first sector.
  img.Put16(rec, 4, 48);  // update sequence array
  img.Put16(rec, 6, 3);
  img.Put16(rec, 48, 0x0007);  // sequence number
  img.Put16(rec, 50, 0xAAAA);  // original last bytes of sector 1
  img.Put16(rec, 52, 0xBBBB);  // and of sector 2
  img.Put16(rec, 510, breakFixup ? 0x0008 : 0x0007);
  img.Put16(rec + 1, 510, 0x0007);
  img.Put16(rec, 20, 56);  // first attribute
  // A 24-byte resident header is followed by the UTF-16 name and rounded up to 8. Seven characters
  // give (24 + 14 + 7) / 8 * 8 = 40.
  const std::size_t length = (24 + 2 * name.size() + 7) / 8 * 8;
  img.Put32(rec, 56, 0x60);
  img.Put32(rec, 60, static_cast<std::uint32_t>(length));
  img.Put8(rec, 64, 0);  // resident
  img.Put32(rec, 72, static_cast<std::uint32_t>(2 * name.size()));
  img.Put16(rec, 76, 24);
  for (std::size_t i = 0; i < name.size(); ++i) img.Put16(rec, 56 + 24 + 2 * i, name[i]);
  img.Put32(rec, 56 + length, 0xFFFFFFFF);
  return img;
}

TEST(VolumeIdentity, NtfsNameFromTheVolumeRecord) {
  VolumeIdentity id = Identify(NtfsVolume(u"Daten \u00c4", false));
  EXPECT_EQ(id.fsName, "NTFS");
  EXPECT_EQ(id.label, "Daten \xC3\x84");
  EXPECT_EQ(id.serial, 0x55667788u);  // the low half, as a volume's serial is shown
  // A record whose fix-up does not match is not trusted: no name, the serial stays.
  id = Identify(NtfsVolume(u"Daten", true));
  EXPECT_EQ(id.label, "");
  EXPECT_EQ(id.serial, 0x55667788u);
  // Hostile geometry reads nothing out of bounds and names nothing.
  ImageBuilder bad = NtfsVolume(u"X", false);
  bad.Put8(0, 64, 0x7F);  // 127 clusters per record
  EXPECT_EQ(Identify(bad).label, "");
  bad.Put8(0, 64, 0xF6);
  bad.Put64(0, 48, ~0ull);  // $MFT beyond any disk
  EXPECT_EQ(Identify(bad).label, "");
}

ImageBuilder ExfatVolume(std::uint8_t sectorsPerClusterShift) {
  ImageBuilder img(128);
  img.PutText(0, 3, "EXFAT   ");
  img.Put32(0, 88, 64);  // cluster heap at sector 64
  img.Put32(0, 96, 4);   // root directory at cluster 4
  img.Put32(0, 100, 0x0BADF00D);
  img.Put8(0, 108, 9);
  img.Put8(0, 109, sectorsPerClusterShift);
  img.PutBootSignature(0);
  // Clusters are numbered from 2, so with shift 3 cluster 4 lies two 8-sector clusters into the
  // heap, at sector 80.
  const std::uint64_t root = 64 + (4 - 2) * 8;  // with 8-sector clusters
  img.Put8(root, 0, 0x81);                      // allocation bitmap entry first
  // Type 0x83 is the label entry; byte 33 gives its length in characters.
  img.Put8(root, 32, 0x83);
  img.Put8(root, 33, 5);
  const std::u16string label = u"Fotos";
  for (std::size_t i = 0; i < label.size(); ++i) img.Put16(root, 34 + 2 * i, label[i]);
  return img;
}

TEST(VolumeIdentity, ExfatLabelFromTheRootDirectory) {
  VolumeIdentity id = Identify(ExfatVolume(3));
  EXPECT_EQ(id.fsName, "exFAT");
  EXPECT_EQ(id.label, "Fotos");
  EXPECT_EQ(id.serial, 0x0BADF00Du);
  id = Identify(ExfatVolume(30));  // cluster size out of range
  EXPECT_EQ(id.label, "");
  // The serial comes from the boot sector alone, so it remains when the root cannot be placed.
  EXPECT_EQ(id.serial, 0x0BADF00Du);
}

}  // namespace
}  // namespace orvanta
