#pragma once
// What the file-system commands (basic, deep, load-log) share: choosing the partition of a
// source, printing the folders and files found, saving everything.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/Terminal.h"
#include "scan/BasicSearch.h"

namespace orvanta::cli {

struct SourceSelection {
  std::optional<int> partition;  // "Partition - N" of the source's list; none: the whole source
  std::optional<std::uint64_t> start, end;
  std::string fs;  // forces the file system
};

// The partition to search; false with `error` set when it cannot be chosen.
bool SelectPartition(SectorReader& reader, const SourceSelection& selection,
                     CurrentPartition& partition, std::string& error);

// Every folder (path, deleted) and file (path, size, date, time, deleted; a deleted file's
// condition) of the result tree.
nlohmann::ordered_json ResultsJson(SearchSession& session);
void PrintResults(SearchSession& session, bool json);

// Carves the sectors no found file claims into the result's "Carved Files" folder (the types of
// the definition files in DefinitionFolder()); prints what it added. Returns the exit status.
int CarveRestAfterSearch(SearchSession& session, TerminalProgress& progress);
inline constexpr const char* kCarvedNotInLogText =
    "The scanning log keeps the files found with their names; the carved files are not kept in "
    "it.";

// Probes `destination` before a search (creating it and its parents); returns 0 when it can be
// saved into, else prints the destination's real error and returns the exit status.
int CheckSaveDestination(const std::string& destination);

// How a saving run from the command line treats what it finds.
struct SaveChoices {
  ReplaceAnswer onConflict = ReplaceAnswer::Rename;
  bool skipOverwritten = false;  // leave out deleted files whose clusters are in use again
};

// Checks the whole tree and saves it under `destination`; returns the exit status (0 when
// every file was saved whole, 4 when some were not).
int SaveEverything(SearchSession& session, const std::string& destination,
                   const SaveChoices& choices, TerminalProgress& progress);

// "rename", "overwrite" or "skip".
std::optional<ReplaceAnswer> ParseConflictAnswer(const std::string& text);

}  // namespace orvanta::cli
