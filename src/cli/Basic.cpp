#include "cli/Basic.h"

#include <unistd.h>

#include "cli/LoadLog.h"

namespace orvanta::cli {

int RunBasic(const BasicOptions& options) {
  const auto onConflict = ParseConflictAnswer(options.onConflict);
  if (!onConflict) return Fail("--on-conflict takes rename, overwrite or skip");
  if (!options.save.empty())
    if (const int status = CheckSaveDestination(options.save); status != 0) return status;
  SectorReader reader(options.source);
  SearchSession session(reader);
  std::string error;
  if (!SelectPartition(reader, options.selection, session.partition, error)) return Fail(error);
  session.partition.modeName = "Basic Search";

  TerminalProgress progress(isatty(STDERR_FILENO) != 0);
  BasicSearchResult result;
  RunUntilDoneOrInterrupted([&](std::stop_token stop) {
    result = RunBasicSearch(session, {.observer = &progress}, stop);
  });
  progress.EndLine();
  if (result.message == kParamsFailMessage)
    return Fail(
        "Unable to calculate partition parameters. Choose a partition with "
        "--partition N "
        "(see: orvanta-cli info " +
        options.source +
        "), or look for deleted or missing partitions with: orvanta-cli "
        "partitions " +
        options.source + " --search standard");
  if (!result.message.empty() && !result.scanned) return Fail(result.message);
  if (!result.scanned)
    return Fail("Nothing could be scanned: the file system " +
                (options.selection.fs.empty() ? std::string(FsKindText(session.partition.fs))
                                              : options.selection.fs) +
                " of the selection is not one Basic Search reads.");
  if (!result.message.empty()) std::fprintf(stderr, "%s\n", result.message.c_str());
  if (!result.endText.empty()) std::fprintf(stderr, "%s\n", result.endText.c_str());
  if (options.carveRest) {
    if (const int status = CarveRestAfterSearch(session, progress); status != 0) return status;
    if (!options.logOut.empty()) std::fprintf(stderr, "%s\n", kCarvedNotInLogText);
  }
  PrintResults(session, options.json);
  return KeepAndSaveAfterSearch(options.logOut, options.save,
                                {*onConflict, options.skipOverwritten}, options.source,
                                options.selection, session, ActiveMode::Basic, progress);
}

}  // namespace orvanta::cli
