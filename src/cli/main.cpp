// orvanta-cli: the command-line front end over the recovery engine.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Basic.h"
#include "cli/Carve.h"
#include "cli/Commands.h"
#include "cli/Deep.h"
#include "cli/List.h"
#include "cli/LoadLog.h"
#include "cli/Partitions.h"
#include "platform/CommandLine.h"

// Builds one CLI11 app with seven subcommands. Each subcommand is bound to its own options struct,
// which parsing fills in before the matching Run function is called.
int main(int argc, char** argv) {
  CLI::App app{"Orvanta: recover deleted and lost files from memory cards, drives and disk images"};
  // Exactly one subcommand must be given; none or two is a parse error, reported through app.exit.
  app.require_subcommand(1);
  // Options are "--save" on every system: a "/home/me/card.img" is a path, not a Windows "/option".
  app.allow_windows_style_options(false);

  orvanta::cli::InfoOptions info;
  // info takes only a required source and --json.
  auto* infoCmd = app.add_subcommand("info", "Show the partitions and volume geometry of a source");
  infoCmd->add_option("SOURCE", info.source, "Device node or disk image")->required();
  infoCmd->add_flag("--json", info.json, "Print machine-readable JSON");

  orvanta::cli::ListOptions list;
  // list takes no source; it lists disks itself, and each --image adds an image file as a further
  // disk.
  auto* listCmd =
      app.add_subcommand("list", "List the disks, partitions and logical drives to recover from");
  listCmd->add_flag("--all-disks", list.allDisks,
                    "List every disk, not only removable and external media");
  listCmd->add_option("--image", list.images, "Attach a disk image file as a disk (repeatable)");
  listCmd->add_flag("--json", list.json, "Print machine-readable JSON");

  orvanta::cli::CarveOptions carve;
  auto* carveCmd = app.add_subcommand(
      "carve", "Photo, Video or Signature Search: recover files by their headers");
  carveCmd->add_option("SOURCE", carve.source, "Device node or disk image")->required();
  // --mode is required and may name several modes, comma-separated.
  carveCmd
      ->add_option("--mode", carve.mode,
                   "photo, video or signature; several, comma-separated (photo,video), share "
                   "one read of the source")
      ->required();
  // --dest is required; carve has no listing-only mode.
  carveCmd
      ->add_option("--dest", carve.destination,
                   "Folder that receives orvanta/<Mode> Search (created when missing)")
      ->required();
  carveCmd->add_option("--types", carve.types, "Only these types, comma-separated (jpg,png,...)");
  carveCmd->add_flag("--thorough", carve.thorough,
                     "Also perform the Thorough pass (files go to Omitted)");
  // As for the other commands, --end is exclusive: it names the sector after the last one scanned.
  carveCmd->add_option("--start", carve.start, "First sector to scan (default 0)");
  carveCmd->add_option("--end", carve.end,
                       "Sector after the last one to scan (default: the source's size)");
  // The read-error policy is taken as plain text here and interpreted by the carve command.
  carveCmd->add_option("--on-read-error", carve.onReadError,
                       "cancel, retry, retry-all or zero (default cancel)");
  carveCmd->add_option("--definitions", carve.definitions,
                       "Folder of the signature definition files");
  carveCmd->add_flag("--json", carve.json, "Print machine-readable JSON");
  carveCmd->add_flag("--find-ends", carve.findEnds,
                     "End each file where its format says it ends, check it, and put files "
                     "whose structure is broken under Damaged");

  orvanta::cli::BasicOptions basic;
  auto* basicCmd =
      app.add_subcommand("basic", "Basic Search: recover folders and files from a file system");
  basicCmd->add_option("SOURCE", basic.source, "Device node or disk image")->required();
  // The partition, the range and the file system fill a SourceSelection. SelectPartition gives
  // --start/--end precedence over --partition, and --fs overrides whatever file system was
  // guessed.
  basicCmd->add_option("--partition", basic.selection.partition,
                       "Search \"Partition - N\" of the source's list");
  basicCmd->add_option("--start", basic.selection.start, "First sector of a volume no table lists");
  basicCmd->add_option("--end", basic.selection.end, "Sector after the last one of that volume");
  basicCmd->add_option("--fs", basic.selection.fs,
                       "The volume's file system: FAT16, FAT32, NTFS or exFAT");
  // With --json the results are dumped by PrintResults as JSON instead of text lines.
  basicCmd->add_flag("--json", basic.json, "Print machine-readable JSON");
  basicCmd->add_option("--save", basic.save, "Save everything found under this folder");
  // The answer is kept as text here; ParseConflictAnswer accepts only rename, overwrite or skip.
  basicCmd->add_option("--on-conflict", basic.onConflict, "rename (default), overwrite or skip");
  basicCmd->add_flag("--skip-overwritten", basic.skipOverwritten,
                     "When saving, leave out deleted files whose data other files took");
  // --carve-rest runs CarveRestAfterSearch after the file-system search.
  basicCmd->add_flag("--carve-rest", basic.carveRest,
                     "Also carve the sectors no found file claims, listed under \"Carved Files\"");
  // --log-out names the scanning log that keeps the results; carved files are not kept in it.
  basicCmd->add_option("--log-out", basic.logOut,
                       "Keep the results in this scanning log (extension KVX by default)");

  orvanta::cli::DeepOptions deep;
  auto* deepCmd =
      app.add_subcommand("deep", "Deep Search: rebuild folder trees from every sector of a range");
  // deep takes the same selection, save, carve and log options as basic, bound to its own struct.
  deepCmd->add_option("SOURCE", deep.source, "Device node or disk image")->required();
  deepCmd->add_option("--partition", deep.selection.partition,
                      "Search \"Partition - N\" of the source's list");
  deepCmd->add_option("--start", deep.selection.start, "First sector of the range");
  deepCmd->add_option("--end", deep.selection.end, "Sector after the last one of the range");
  deepCmd->add_option("--fs", deep.selection.fs, "Search for FAT16, FAT32, NTFS or exFAT");
  deepCmd->add_flag("--json", deep.json, "Print machine-readable JSON");
  deepCmd->add_option("--save", deep.save, "Save everything found under this folder");
  deepCmd->add_option("--on-conflict", deep.onConflict, "rename (default), overwrite or skip");
  deepCmd->add_flag("--skip-overwritten", deep.skipOverwritten,
                    "When saving, leave out deleted files whose data other files took");
  deepCmd->add_flag("--carve-rest", deep.carveRest,
                    "Also carve the sectors no found file claims, listed under \"Carved Files\"");
  deepCmd->add_option("--log-out", deep.logOut,
                      "Keep the results in this scanning log (extension KVX by default)");

  orvanta::cli::LoadLogOptions loadLog;
  auto* loadLogCmd =
      app.add_subcommand("load-log", "Load the results of a scanning log without scanning again");
  // load-log reads an existing log instead of a source, and takes the same saving options.
  loadLogCmd->add_option("FILE", loadLog.log, "Scanning log file")->required();
  loadLogCmd->add_flag("--json", loadLog.json, "Print machine-readable JSON");
  loadLogCmd->add_option("--save", loadLog.save, "Save everything found under this folder");
  loadLogCmd->add_option("--on-conflict", loadLog.onConflict,
                         "rename (default), overwrite or skip");
  loadLogCmd->add_flag("--skip-overwritten", loadLog.skipOverwritten,
                       "When saving, leave out deleted files whose data other files took");
  // --image and --all-disks widen the set of disks that can hold the log's source.
  loadLogCmd->add_option("--image", loadLog.images,
                         "Attach a disk image file as a disk (repeatable)");
  loadLogCmd->add_flag(
      "--all-disks", loadLog.allDisks,
      "Look for the source among every disk, not only removable and external media");

  orvanta::cli::PartitionsOptions partitions;
  auto* partitionsCmd = app.add_subcommand(
      "partitions", "Search More Partitions: find deleted or missing partitions of a disk");
  partitionsCmd->add_option("SOURCE", partitions.source, "Device node or disk image")->required();
  // The partition search method is required; its text is taken as is.
  partitionsCmd->add_option("--search", partitions.search, "standard, advanced or cylinder")
      ->required();
  partitionsCmd->add_flag("--json", partitions.json, "Print machine-readable JSON");

  try {
    // CLI11 takes the arguments last first, without the program's name.
    std::vector<std::string> arguments = orvanta::platform::Utf8Arguments(argc, argv);
    // The first element is the program's name: it names the app and is removed before parsing.
    if (!arguments.empty()) {
      app.name(arguments.front());
      arguments.erase(arguments.begin());
    }
    // The reversal follows from the ordering CLI11 expects, described in the comment above.
    std::reverse(arguments.begin(), arguments.end());
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error and returns CLI11's exit code for it.
    return app.exit(e);
  }
  // Parsing allows exactly one subcommand, so at most one branch runs and their order does not
  // matter.
  try {
    if (*infoCmd) return orvanta::cli::RunInfo(info);
    if (*carveCmd) return orvanta::cli::RunCarve(carve);
    if (*listCmd) return orvanta::cli::RunList(list);
    if (*basicCmd) return orvanta::cli::RunBasic(basic);
    if (*deepCmd) return orvanta::cli::RunDeep(deep);
    if (*loadLogCmd) return orvanta::cli::RunLoadLog(loadLog);
    if (*partitionsCmd) return orvanta::cli::RunPartitions(partitions);
  } catch (const std::bad_alloc&) {
    std::fputs("Memory Allocation Error: not enough memory to go on.\n", stderr);
    return 3;
  }
  // Reached only when no subcommand is marked as parsed.
  return 1;
}
