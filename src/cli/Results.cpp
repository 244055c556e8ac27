/*
 * Turns a source and the user's choice of partition or range into the sector extent to search,
 * then turns a finished search session into output. ResultsJson walks the found tree once into
 * ordered JSON. PrintResults either dumps that JSON or renders the same objects as text, so both
 * outputs carry the same fields. CarveRestAfterSearch and SaveEverything act on the same session
 * after a search; each reports counts on stderr and returns an exit status. SaveEverything calls
 * CheckSaveDestination before touching the tree, and ParseConflictAnswer maps the --on-conflict
 * text to the answer the saving run uses.
 */
#include "cli/Results.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "fs/NtfsRecord.h"
#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "scan/CarveUnclaimed.h"
#include "scan/FolderListing.h"

namespace orvanta::cli {

// The range is chosen in order of precedence: an explicit --start/--end, then --partition, then a
// lone volume at sector 0, then ChooseWholeDiskStart. Whatever branch runs, --fs is applied
// afterwards and the derived size fields are filled in at the end.
bool SelectPartition(SectorReader& reader, const SourceSelection& selection,
                     CurrentPartition& partition, std::string& error) {
  // An unavailable device fails before the table is read, passing on the reader's own last error
  // as the reason.
  if (!reader.IsDeviceAvailable()) {
    error = reader.LastError();
    return false;
  }
  const std::uint64_t total = reader.SizeSectors();
  // The table is read even when a range is given, because GuessFsName needs it to name the range's
  // file system.
  const DiskPartitionTable table = ListSourcePartitions(reader, {});
  // Either bound alone selects a range. A missing start defaults to 0 and a missing end to the
  // source's size: --start 2048 on a 1000000-sector source gives 2048-1000000.
  if (selection.start || selection.end) {
    partition.startSector = selection.start.value_or(0);
    partition.endSector = selection.end.value_or(total);
    // The end is exclusive, so end == total is accepted; an empty, reversed or overlong range is
    // refused with the source's size in the message.
    if (partition.startSector >= partition.endSector || partition.endSector > total) {
      error = Format(
          "The sector range %llu-%llu does not lie on the source "
          "(%llu sectors)",
          static_cast<unsigned long long>(partition.startSector),
          static_cast<unsigned long long>(partition.endSector),
          static_cast<unsigned long long>(total));
      return false;
    }
    // The file system is guessed from the table for exactly this range; a --fs given below still
    // replaces the guess.
    partition.fs = FsKindOf(GuessFsName(table, partition.startSector, partition.endSector, -1));
  } else if (selection.partition) {
    const int number = *selection.partition;
    // Partition numbers are 1-based, as in the listed "Partition - N" labels, so 0 and anything
    // above count() are refused. An empty table gets its own message, because "1 to 0" would make
    // no sense.
    if (number < 1 || static_cast<std::size_t>(number) > table.count()) {
      error = table.count() == 0
                  ? Format("The source lists no partition; there is no Partition - %d", number)
                  : Format(
                        "The source lists %zu partition(s); there is no "
                        "Partition - %d "
                        "(--partition takes 1 to %zu)",
                        table.count(), number, table.count());
      return false;
    }
    const PartitionInfo& p = table.partitions[static_cast<std::size_t>(number - 1)];
    partition.fs = FsKindOf(p.fsName);
    partition.startSector = p.startSector;
    partition.endSector = p.endSector;
  } else if (table.count() == 1 && table.partitions[0].startSector == 0) {
    // The end comes from the source's size rather than from the single entry.
    partition.fs = FsKindOf(table.partitions[0].fsName);  // a volume without a partition table
    partition.endSector = total;
  } else {
    // In every other case the whole-disk start is picked by ChooseWholeDiskStart from the table
    // and the source's size.
    partition = ChooseWholeDiskStart(table, total, {});
  }
  // Applied last, so the forced file system overrides every branch above.
  if (!selection.fs.empty()) partition.fs = FsKindOf(selection.fs);
  // Every field below is derived from the chosen extent. For example, 2048 to 1026048 gives
  // totalSectors 1024000 and sizeBytes 1024000 * kSectorSize.
  partition.baseStartSector = partition.startSector;
  partition.totalSectors = partition.endSector - partition.startSector;
  partition.sizeBytes = partition.totalSectors * kSectorSize;
  return true;
}

namespace {

// An NTFS time (100-ns units since 1601, UTC) in ISO 8601 with all seven decimals.
std::string NtfsTimeText(std::uint64_t ntfsTime) {
  // Only whole seconds go through sys_seconds; the sub-second part is taken separately from the
  // raw ticks, so no precision is lost.
  const std::chrono::sys_seconds when{std::chrono::seconds(NtfsTimeToUnixSeconds(ntfsTime))};
  // Flooring to days splits the instant into a calendar date and a time of day; hh_mm_ss breaks
  // the remainder into hours, minutes and seconds.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{when - day};
  // The fraction is ntfsTime % kNtfsTicksPerSecond, zero-padded to seven digits, followed by Z for
  // UTC.
  return Format("%04d-%02u-%02uT%02lld:%02lld:%02lld.%07lluZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<unsigned long long>(ntfsTime % kNtfsTicksPerSecond));
}

}  // namespace

// Uses ordered_json so the keys keep their insertion order: volume, folders, files. Entries are
// appended in whatever order WalkFoundTree visits them, through one callback for folders and one
// for files.
nlohmann::ordered_json ResultsJson(SearchSession& session) {
  nlohmann::ordered_json out;
  const auto& p = session.partition;
  // start and end are sector numbers, not bytes.
  out["volume"] = {{"fs", FsKindText(p.fs)}, {"start", p.startSector}, {"end", p.endSector}};
  // Both arrays are created up front, so an empty result still has them; PrintResults iterates
  // over them and counts them without checking that they exist.
  out["folders"] = nlohmann::ordered_json::array();
  out["files"] = nlohmann::ordered_json::array();
  WalkFoundTree(session,
                {.folder =
                     [&](const std::string& path, const FolderNode* folder) {
                       // The folder pointer may be null; such a folder is listed as not deleted.
                       out["folders"].push_back(
                           {{"path", path}, {"deleted", folder && folder->deleted != 0}});
                     },
                 .file =
                     [&](const std::string& path, const FoundFile& f) {
                       // A carved file has no date: none is made up for it.
                       out["files"].push_back({{"path", path},
                                               {"size", f.size},
                                               {"date", f.carved ? "" : FatDateText(f.date)},
                                               {"time", f.carved ? "" : FatTimeText(f.time)},
                                               {"deleted", f.deleted}});
                       // The optional keys are added to back() only when they apply, so readers
                       // must use contains() or value(). "modified" appears only for a non-zero
                       // NTFS time.
                       if (f.ntfsModified != 0)
                         out["files"].back()["modified"] = NtfsTimeText(f.ntfsModified);
                       // "condition" is written only for deleted files; NotWholeMark falls back to
                       // a default when it is absent.
                       if (f.deleted) out["files"].back()["condition"] = ConditionText(f.condition);
                       // A carved file also gets its end-check text and its byte offset, which is
                       // start * kSectorSize.
                       if (f.carved) {
                         out["files"].back()["carved"] = EndCheckText(*f.carved);
                         out["files"].back()["offset"] = f.start * kSectorSize;
                       }
                       // "recoverable" is written only when false; PrintResults reads it with a
                       // default of true.
                       if (f.noData)
                         out["files"].back()["recoverable"] = false;  // its data cannot be found
                     }});
  return out;
}

namespace {

// "  [carved: whole]" for a carved file; nothing otherwise.
std::string CarvedMark(const nlohmann::ordered_json& file) {
  // Reads the "carved" key that ResultsJson writes only for carved files.
  return file.contains("carved") ? "  [carved: " + file["carved"].get<std::string>() + "]" : "";
}

// "  [partly overwritten]" for a deleted file that is not whole; nothing otherwise.
std::string NotWholeMark(const nlohmann::ordered_json& file) {
  // A missing condition falls back to the literal "whole". A mark is added only when the text
  // differs from ConditionText(FileCondition::Whole).
  const std::string condition = file.value("condition", std::string("whole"));
  return condition == ConditionText(FileCondition::Whole) ? "" : "  [" + condition + "]";
}

}  // namespace

// Both the text and the JSON output come from ResultsJson, so a text line shows exactly the fields
// the JSON holds.
void PrintResults(SearchSession& session, bool json) {
  const auto results = ResultsJson(session);
  if (json) {
    // dump(2) indents with two spaces; nothing else is printed in JSON mode.
    std::cout << results.dump(2) << '\n';
    return;
  }
  std::cout << "Volume: " << FsKindText(session.partition.fs) << "  sectors "
            << session.partition.startSector << " - " << session.partition.endSector << '\n';
  // All folders are printed before all files, each folder with a trailing slash and a "[deleted]"
  // prefix when it is deleted.
  for (const auto& f : results["folders"])
    std::cout << (f["deleted"].get<bool>() ? "  [deleted] " : "  ") << f["path"].get<std::string>()
              << "/\n";
  // Carved files print empty date and time strings, so their line has blanks where a date would
  // be.
  for (const auto& f : results["files"])
    std::cout << (f["deleted"].get<bool>() ? "  [deleted] " : "  ") << f["path"].get<std::string>()
              << "  " << f["size"] << " bytes  " << f["date"].get<std::string>() << ' '
              << f["time"].get<std::string>()
              << (f.value("recoverable", true) ? "" : "  [data not available]") << NotWholeMark(f)
              << CarvedMark(f) << '\n';
  // The totals are the sizes of the JSON arrays, so they match the lines printed above.
  std::cout << results["folders"].size() << " folder(s), " << results["files"].size()
            << " file(s)\n";
}

// A failure to load the carving types returns Fail's default status 2 and names the definitions
// folder it tried.
int CarveRestAfterSearch(SearchSession& session, TerminalProgress& progress) {
  const auto types = LoadCarveRestTypes(DefinitionFolder());
  if (!types)
    return Fail("Cannot carve the rest: " + types.error().what + " (definitions folder " +
                DefinitionFolder().string() + ")");
  progress.Status("Carving the sectors no found file claims...");
  // The stop source is local, and InterruptToStop is scoped to the carving call alone, so a signal
  // during carving asks CarveUnclaimed to stop.
  std::stop_source stop;
  CarveRestResult result;
  {
    InterruptToStop interrupt(stop);
    result = CarveUnclaimed(session, *types, &progress, stop.get_token());
  }
  // The progress line is cleared first, so the summary does not overwrite a half-drawn line.
  progress.EndLine();
  std::fprintf(stderr,
               "Carved %llu file(s) from %llu sectors no found file claims "
               "(%llu whole, %llu "
               "damaged, %llu not verified)%s\n",
               static_cast<unsigned long long>(result.files),
               static_cast<unsigned long long>(result.sectors),
               static_cast<unsigned long long>(result.wholeFiles),
               static_cast<unsigned long long>(result.damagedFiles),
               static_cast<unsigned long long>(result.unverifiedFiles),
               result.stopped ? "; stopped, the files carved so far are listed" : "");
  // Returns 0 even when the carving was stopped; whatever was carved so far stays in the session.
  return 0;
}

// ProbeDestination returns an errno value (0 on success) and the path where the probe failed,
// which may be a parent of the destination.
int CheckSaveDestination(const std::string& destination) {
  std::string failedPath;
  const int error = ProbeDestination(destination, failedPath);
  if (error == 0) return 0;
  std::string reason = std::strerror(error);
  // ENOTDIR on the destination itself is reworded, because strerror's text would not say which
  // path is the problem.
  if (error == ENOTDIR && failedPath == destination) reason = "it is not a folder";
  // When the failure lies on a parent folder, that path is appended in parentheses.
  return Fail("Cannot save into " + destination + ": " + reason +
              (failedPath == destination ? "" : " (" + failedPath + ")") +
              ". Please give a folder on another drive that can be written to.");
}

int SaveEverything(SearchSession& session, const std::string& destination,
                   const SaveChoices& choices, TerminalProgress& progress) {
  // The destination is probed before the tree is examined, so even an empty result gets a
  // destination error first.
  if (const int status = CheckSaveDestination(destination); status != 0) return status;
  // FlagDecisions answers every question from the flags, so the run never waits for input.
  FlagDecisions decisions(choices.onConflict);
  SavingRun run(decisions, &progress);
  run.SetDestinationRoot(destination);
  // An empty tree returns status 1 instead of running an empty save.
  if (session.found.tree.FirstItem() == 0) return Fail("Nothing was found to save.", 1);
  // Checking the tree's first item is how the whole tree becomes the selection that the saver
  // walks.
  session.found.tree.SetCheck(session.found.tree.FirstItem(), true);
  SelectionSaver saver(run, session);
  saver.skipOverwritten = choices.skipOverwritten;
  // The selection is counted before the walk starts, which gives the walk its totals.
  saver.CountSelection();
  saver.SaveTreeWalk();
  progress.EndLine();
  std::fprintf(stderr, "%s\n", run.Summary().c_str());
  // The counters are atomics, read here with load().
  std::fprintf(stderr, "%llu file(s) saved whole and %llu folder(s) under %s\n",
               static_cast<unsigned long long>(run.wholeFiles.load()),
               static_cast<unsigned long long>(run.savedFolders.load()),
               run.DestinationRoot().c_str());
  if (run.skippedFiles > 0)
    std::fprintf(stderr, "%llu file(s) not saved: a file of the same name was there already\n",
                 static_cast<unsigned long long>(run.skippedFiles.load()));
  if (run.skippedOverwritten > 0)
    std::fprintf(stderr, "%llu deleted file(s) not saved: their data is overwritten\n",
                 static_cast<unsigned long long>(run.skippedOverwritten.load()));
  // Status 4 covers both failures and files saved but not whole. Files skipped by a name conflict
  // or for overwritten data do not change the status.
  return run.Failures().empty() && run.NotWholeFiles().empty() ? 0 : 4;
}

// Only these exact lowercase words match; any other text yields nullopt for the caller to refuse.
std::optional<ReplaceAnswer> ParseConflictAnswer(const std::string& text) {
  if (text == "rename") return ReplaceAnswer::Rename;
  if (text == "overwrite") return ReplaceAnswer::Overwrite;
  if (text == "skip") return ReplaceAnswer::Skip;
  return std::nullopt;
}

}  // namespace orvanta::cli
