// Feeds arbitrary bytes as a scanning log to the header check and the loader. A log that loads
// must be a whole, consistent result; moved into a session and written again (with the Deep
// Search lists taken back from the session) it must load to the same tree, file records and
// file-system list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "scanlog/ScanLogReader.h"
#include "scanlog/ScanLogWriter.h"
#include "storage/BlockSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)PeekScanLogBytes(bytes);
  auto loaded = LoadScanLogBytes(bytes);
  if (!loaded) return 0;
  const FoundEntries& found = loaded->found;
  if (!found.tree.empty() && found.folderNodes.nodes.size() + 1 != found.tree.size()) std::abort();
  if (loaded->fileSystems.size() != loaded->info.fileSystems.size()) std::abort();

  auto reader =
      SectorReader::ForSource(std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(512)));
  SearchSession session(reader);
  const std::size_t items = found.tree.size();
  const std::size_t files = found.files.size();
  const std::size_t fileSystems = loaded->fileSystems.size();
  ScanLogInfo info = loaded->info;
  ApplyScanLog(std::move(*loaded), session);
  if (info.mode == ActiveMode::Deep) {
    if (session.deep.fileSystems.size() != fileSystems) std::abort();
    FillDeepLogLists(session, info.SelectedDriveName, info);
  }
  auto again = ScanLogBytes(info, session);
  if (!again) return 0;  // nothing found: a log of an empty tree is not written
  auto reloaded = LoadScanLogBytes(*again);
  if (!reloaded || reloaded->found.tree.size() != items || reloaded->found.files.size() != files ||
      reloaded->fileSystems.size() != fileSystems)
    std::abort();
  return 0;
}
