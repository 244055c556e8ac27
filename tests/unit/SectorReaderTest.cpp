/*
 * Tests for a sector reader over in-memory images from ImageBuilder. They check that sectors are
 * read by absolute number, and that a failing, out-of-range, overflowing, zero-length or too-small
 * request returns false. They also check that a source that vanishes stays failed. A counting
 * opener wraps one source, so a test can see when the reader opens a device and when it reuses its
 * shared handle. Device-handle seeking is covered too, along with image files that open read-only
 * and can't be inherited, probed through platform-specific native-handle checks.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "storage/SectorReader.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// What the system granted the source's own handle: no write access, and no child process gets it.
#ifdef _WIN32
bool WritesRefused(std::intptr_t native) {
  // True only when the write fails with access denied and nothing was written, so a failure for
  // any other reason does not count as refused.
  DWORD written = 0;
  const char byte = 'x';
  return WriteFile(reinterpret_cast<HANDLE>(native), &byte, 1, &written, nullptr) == 0 &&
         GetLastError() == ERROR_ACCESS_DENIED && written == 0;
}
// A failed query counts as inherited, so an unreadable handle makes the test fail rather than
// pass.
bool InheritedByChildren(std::intptr_t native) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(native), &flags) == 0 ||
         (flags & HANDLE_FLAG_INHERIT) != 0;
}
#else
bool WritesRefused(std::intptr_t native) {
  // A descriptor opened without write access makes write fail with EBADF.
  return ::write(static_cast<int>(native), "x", 1) == -1 && errno == EBADF;
}
bool InheritedByChildren(std::intptr_t native) {
  // With FD_CLOEXEC clear, a child started through exec keeps the descriptor.
  return (::fcntl(static_cast<int>(native), F_GETFD) & FD_CLOEXEC) == 0;
}
#endif

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t v) {
  return std::vector<std::uint8_t>(n, v);
}

// Each opener call hands back the same source and bumps opens. The lambda captures this, so the
// opener must not outlive the counter.
class CountingOpener {
 public:
  explicit CountingOpener(std::shared_ptr<BlockSource> source) : source_(std::move(source)) {}
  SourceOpener Opener() {
    return [this](const std::string&, std::string&) {
      ++opens;
      return source_;
    };
  }
  int opens = 0;

 private:
  std::shared_ptr<BlockSource> source_;
};

// The first argument is a count and the second an LBA: 2 sectors from LBA 4 are sectors 4 and 5,
// so sector five's text starts kSectorSize bytes into the buffer.
TEST(SectorReader, ReadsSectorsByAbsoluteNumber) {
  ImageBuilder image(8);
  image.PutText(5, 0, "sector five");
  auto reader = image.Reader();
  std::vector<std::uint8_t> buffer(2 * kSectorSize);
  ASSERT_TRUE(reader.ReadSectors(2, 4, buffer, false));
  EXPECT_EQ(std::string(buffer.begin() + kSectorSize, buffer.begin() + kSectorSize + 11),
            "sector five");
}

TEST(SectorReader, FailedReadLeavesBufferAndReturnsFalse) {
  ImageBuilder image(4);
  auto faulty = std::make_shared<FaultInjectingSource>(image.Source());
  faulty->FailSector(2);
  auto reader = SectorReader::ForSource(faulty);
  auto buffer = Filled(kSectorSize, 0xAB);
  // The request covers sector 2, which fails, and the buffer must keep its 0xAB fill.
  EXPECT_FALSE(reader.ReadSectors(1, 2, buffer));
  EXPECT_EQ(buffer, Filled(kSectorSize, 0xAB));
  // Past the end of the source, and an LBA whose byte offset would overflow 64 bits.
  EXPECT_FALSE(reader.ReadSectors(1, 4, buffer));
  EXPECT_FALSE(reader.ReadSectors(1, UINT64_MAX / 256, buffer));
  // A count of zero is refused.
  EXPECT_FALSE(reader.ReadSectors(0, 0, buffer));
  // A buffer smaller than the request is refused rather than overrun.
  EXPECT_FALSE(reader.ReadSectors(2, 0, buffer));
}

TEST(SectorReader, VanishingSourceFailsEveryLaterRead) {
  ImageBuilder image(4);
  auto faulty = std::make_shared<FaultInjectingSource>(image.Source());
  // Only the first read succeeds. After that even sector 0, which read fine before, must fail.
  faulty->VanishAfterReads(1);
  auto reader = SectorReader::ForSource(faulty);
  std::vector<std::uint8_t> buffer(kSectorSize);
  EXPECT_TRUE(reader.ReadSectors(1, 0, buffer));
  EXPECT_FALSE(reader.ReadSectors(1, 1, buffer));
  EXPECT_FALSE(reader.ReadSectors(1, 0, buffer));
}

// With a shared handle open, shared reads and Deep mode reuse it, while Photo mode opens its own
// device.
TEST(SectorReader, SharedHandleIsReusedOnlyInBasicAndDeepSearch) {
  ImageBuilder image(4);
  CountingOpener counter(image.Source());
  SectorReader reader("disk", counter.Opener());
  std::vector<std::uint8_t> buffer(kSectorSize);

  // Without a shared handle a shared read opens and closes its own.
  EXPECT_TRUE(reader.ReadSectors(1, 0, buffer, true));
  EXPECT_EQ(counter.opens, 1);

  ASSERT_TRUE(reader.OpenSharedHandle());
  // Opening the shared handle is itself one open, which takes the count from 1 to 2.
  EXPECT_EQ(counter.opens, 2);
  EXPECT_TRUE(reader.ReadSectors(1, 1, buffer, true));
  EXPECT_EQ(counter.opens, 2);

  reader.activeMode = ActiveMode::Deep;
  // In Deep mode OpenDevice hands back the shared handle without a new open.
  auto shared = reader.OpenDevice();
  EXPECT_EQ(counter.opens, 2);
  reader.activeMode = ActiveMode::Photo;
  auto own = reader.OpenDevice();
  EXPECT_EQ(counter.opens, 3);
  EXPECT_NE(own, shared);

  reader.CloseSharedHandle();
  EXPECT_FALSE(reader.HasSharedHandle());
}

TEST(SectorReader, DeviceHandlePositionsAndReads) {
  ImageBuilder image(4);
  image.PutText(3, 0, "x");
  DeviceHandle handle(image.Source());
  // SetPosition returns the new absolute byte position.
  EXPECT_EQ(handle.SetPosition(3 * kSectorSize, SeekOrigin::Begin), 3 * kSectorSize);
  std::vector<std::uint8_t> buffer(kSectorSize);
  ASSERT_TRUE(handle.Read(buffer));
  EXPECT_EQ(buffer[0], 'x');
  // After reading one sector from 3 * kSectorSize, stepping back one sector returns to 3 *
  // kSectorSize.
  EXPECT_EQ(handle.SetPosition(-static_cast<std::int64_t>(kSectorSize), SeekOrigin::Current),
            3 * kSectorSize);
  // A negative absolute position is refused with -1.
  EXPECT_EQ(handle.SetPosition(-1, SeekOrigin::Begin), -1);
}

TEST(SectorReader, ImageFilesOpenReadOnly) {
  const test::TempDir dir("readonly");
  const std::string bytes(4 * kSectorSize, 'a');
  const auto path = dir.Write("image.img", bytes);
  std::string error;
  auto source = FileBlockSource::Open(path.string(), error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->SizeBytes(), 4u * kSectorSize);
  EXPECT_TRUE(WritesRefused(source->NativeHandle()));
  EXPECT_FALSE(InheritedByChildren(source->NativeHandle()));
  // The source is released before the file is read back, to confirm its bytes were never changed.
  source.reset();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

  EXPECT_FALSE(FileBlockSource::Open("/nonexistent/orvanta.img", error));
  EXPECT_NE(error.find("/nonexistent/orvanta.img"), std::string::npos);
  // A directory is not accepted as an image.
  EXPECT_FALSE(FileBlockSource::Open(std::filesystem::temp_directory_path().string(), error));
}

}  // namespace
}  // namespace orvanta
