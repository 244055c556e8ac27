// Feeds arbitrary bytes to the NTFS record parsers: update-sequence fix-ups, the attribute walk,
// $FILE_NAME, $STANDARD_INFORMATION and $ATTRIBUTE_LIST contents, and run-list decoding. Inputs
// of two records or more are also walked as a whole MFT (run list from record 0, names through
// attribute lists, the folders and files recorded).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "scan/FoundEntries.h"

namespace {

void ParseRecord(std::vector<std::uint8_t> record) {
  using namespace orvanta;
  ApplyFixups(record);
  ParseRecordHeader(record);
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    switch (a->type) {
      case kNtfsAttrStandardInformation:
        ParseStandardInformation(a->value);
        break;
      case kNtfsAttrFileName:
        if (auto fn = ParseFileName(a->value)) NtfsTimeToLocalFat(fn->modificationTime);
        break;
      case kNtfsAttrAttributeList:
        ParseAttributeList(a->value);
        break;
      default:
        break;
    }
    if (a->nonResident) {
      std::vector<NtfsRun> runs;
      ParseDataRuns(record, a->offset, runs);
      std::vector<NtfsRun> joined;
      JoinRunSegments({runs, runs}, joined);
    }
  }
  FindDataAttribute(record);
  RecordDataSize(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  // Record-sized pieces, as the scan reads them.
  for (std::size_t at = 0; at < size; at += kNtfsRecordBytes) {
    const std::size_t n = std::min(kNtfsRecordBytes, size - at);
    ParseRecord(std::vector<std::uint8_t>(data + at, data + at + n));
  }

  if (size >= 2 * kNtfsRecordBytes) {
    // A volume whose MFT starts at sector 2 with 512-byte clusters (sector 0 stays empty, as the
    // boot sector would be).
    std::vector<std::uint8_t> image(2 * kSectorSize, 0);
    image.insert(image.end(), data, data + size);
    auto reader = SectorReader::ForSource(std::make_shared<MemoryBlockSource>(std::move(image)));
    VolumeState volume;
    volume.params.SPC = 1;
    volume.params.mftStart = 2;
    volume.params.mftSize = 2;
    FoundEntries found;
    FoundEntriesSink sink(found);
    ScanMft(reader, volume, sink);
  }
  return 0;
}
