// orvanta-cli carve: Photo, Video and Signature Search from the command line.
#include "cli/Carve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <thread>

#include "base/Text.h"
#include "cli/Terminal.h"
#include "save/SavingRun.h"
#include "scan/CarveNaming.h"
#include "scan/Carver.h"
#include "scan/Definitions.h"

namespace orvanta::cli {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::set<std::string> SplitTypes(const std::string& list) {
  std::set<std::string> out;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string item = Trim(std::string_view(list).substr(begin, end - begin));
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    if (!item.empty()) out.insert(Upper(item));
    begin = end + 1;
  }
  return out;
}

// Keeps only the records whose label is asked for; the offset set is rebuilt in file order.
void KeepTypes(TypeList& list, const std::set<std::string>& wanted) {
  TypeList kept;
  for (FileType1& type : list.types)
    if (wanted.contains(Upper(TypeLabel(type)))) kept.Append(std::move(type));
  list = std::move(kept);
}

// Draws a progress line on stderr when it is a terminal, and counts finished files.
class CliObserver final : public ScanObserver {
 public:
  explicit CliObserver(bool draw) : draw_(draw) {}
  void Status(std::string_view text) override {
    if (draw_) std::fprintf(stderr, "\r\033[K%s\n", OneLine(text).c_str());
  }
  void Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) override {
    if (!draw_) return;
    const auto now = std::chrono::steady_clock::now();
    if (current < last && now - lastDraw_ < std::chrono::milliseconds(500)) return;
    lastDraw_ = now;
    const double span = static_cast<double>(last - first);
    const double done = span > 0 ? 100.0 * static_cast<double>(current - first) / span : 100.0;
    std::fprintf(stderr, "\r\033[K(%s) %llu sectors  of  total %llu  %5.1f%%  %llu files",
                 Trim(FormatBytes(current)).c_str(), static_cast<unsigned long long>(current),
                 static_cast<unsigned long long>(last), done,
                 static_cast<unsigned long long>(files));
    std::fflush(stderr);
  }
  void Trace(std::string_view text) override { traces.emplace_back(text); }
  void FileFinished(const CarvedFileInfo& file) override {
    ++files;
    if (file.incomplete) ++incomplete;
    finished.push_back(file);
  }
  void EndLine() {
    if (draw_) std::fputs("\r\033[K", stderr);
  }

  std::uint64_t files = 0;
  std::uint64_t incomplete = 0;
  std::vector<std::string> traces;
  std::vector<CarvedFileInfo> finished;

 private:
  static std::string FormatBytes(std::uint64_t sector) {
    const double bytes = static_cast<double>(sector) * kSectorSize;
    const char* units = "KMGTP";
    double value = bytes / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
      value /= 1024;
      ++unit;
    }
    return Format("%6.2f %cB", value, units[unit]);
  }
  bool draw_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Names the definition files the mode needs that the folder lacks.
std::string DefinitionsFailure(const std::filesystem::path& folder, CarveMode mode,
                               const std::string& message) {
  const SignatureFileSet files = SignatureFiles(mode);
  std::string missing;
  for (const std::string_view name : {files.general, files.advance}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec))
      missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  if (missing.empty()) return message + " (definitions folder " + folder.string() + ")";
  return "The definitions folder " + folder.string() + " lacks " + missing +
         ": give the folder that holds the signature definition files with --definitions.";
}

}  // namespace

int RunCarve(const CarveOptions& options) {
  CarveMode mode;
  if (options.mode == "photo")
    mode = CarveMode::Photo;
  else if (options.mode == "video")
    mode = CarveMode::Video;
  else if (options.mode == "signature")
    mode = CarveMode::Signature;
  else
    return Fail("Unknown mode '" + options.mode + "': use photo, video or signature");

  MediaRemovedAnswer answer = MediaRemovedAnswer::Cancel;
  if (options.onReadError == "retry")
    answer = MediaRemovedAnswer::Retry;
  else if (options.onReadError == "retry-all")
    answer = MediaRemovedAnswer::RetryForAll;
  else if (options.onReadError == "zero")
    answer = MediaRemovedAnswer::Dismiss;
  else if (options.onReadError != "cancel")
    return Fail("Unknown --on-read-error answer '" + options.onReadError + "'");

  SectorReader reader(options.source);
  if (!reader.IsDeviceAvailable()) return Fail(reader.LastError());
  const std::uint64_t size = reader.SizeSectors();
  const std::uint64_t start = options.start.value_or(0);
  const std::uint64_t end = options.end.value_or(size);
  if (start >= end)
    return Fail(Format("--end (%llu) must be greater than --start (%llu).",
                       static_cast<unsigned long long>(end),
                       static_cast<unsigned long long>(start)));
  if (end > size)
    return Fail(Format("End sector %llu lies beyond the source (%llu sectors).",
                       static_cast<unsigned long long>(end),
                       static_cast<unsigned long long>(size)));

  const std::filesystem::path folder =
      options.definitions.empty() ? DefinitionFolder() : std::filesystem::path(options.definitions);
  PhotoDefinitions photo;
  const CarveMode offered[] = {mode};
  if (auto checked = CheckDefinitionFiles(folder, offered, photo); !checked)
    return Fail(DefinitionsFailure(folder, mode, checked.error().message));

  const std::set<std::string> wanted = SplitTypes(options.types);
  CarveNaming naming(mode);
  CarveJob job{.mode = mode, .startSector = start, .endSector = end, .thorough = options.thorough};
  job.findEnds = options.findEnds;
  TypeListModel typeList;
  const SignatureFileSet files = SignatureFiles(mode);
  std::set<std::string> known;
  if (mode == CarveMode::Photo) {
    for (const TypeList* list : {&photo.general, &photo.advance})
      for (const FileType1& type : list->types) known.insert(Upper(TypeLabel(type)));
  } else {
    for (const DefinitionError& error :
         FillTypeList(folder / files.general, folder / files.advance, typeList))
      return Fail(error.message);
    typeList.Sort();
    for (const TypeListRow& row : typeList.Rows()) known.insert(Upper(row.label));
  }
  for (const std::string& type : wanted)
    if (!known.contains(type)) {
      std::string list;
      for (const std::string& k : known) list += (list.empty() ? "" : ",") + k;
      return Fail("Unknown type '" + type + "' for this mode; known types: " + list);
    }

  if (mode == CarveMode::Photo) {
    if (!wanted.empty()) {
      KeepTypes(photo.general, wanted);
      KeepTypes(photo.advance, wanted);
    }
    naming.BuildPhotoRows(photo);
    job.photo = &photo;
  } else {
    if (!wanted.empty()) {
      typeList.CheckAll(false);
      for (TypeListRow& row : typeList.Rows()) row.checked = wanted.contains(Upper(row.label));
    }
    naming.BuildCheckedRows(typeList);
    if (auto loaded = LoadCheckedTypes(folder / files.general, typeList, job.passTypes); !loaded)
      return Fail(loaded.error().message);
    job.typeList = &typeList;
    job.advanceFile = folder / files.advance;
  }

  // The destination is made when it is missing, as for --save.
  std::string failedPath;
  if (const int error = ProbeDestination(options.destination, failedPath); error != 0)
    return Fail("Cannot save into " + options.destination + ": " +
                (error == ENOTDIR && failedPath == options.destination
                     ? std::string("it is not a folder")
                     : std::strerror(error)) +
                ". Please give a folder on another drive that can be written to.");
  // Files of an earlier search stay as they are: this run writes into a new folder beside them.
  const auto root = MakeFreshCarveRoot(options.destination, mode);
  if (!root) return Fail("Cannot create the output folders under " + options.destination);
  const std::filesystem::path earlier = root->parent_path() / ModeFolderName(mode);
  job.carveRoot = *root;

  CliObserver observer(isatty(STDERR_FILENO) && !options.json);
  FixedMediaRemovedAnswer decider(answer);
  std::stop_source stop;
  CarveResult result;
  {
    InterruptToStop interrupts(stop);
    Carver carver(reader, std::move(job), naming, observer, decider);
    result = carver.CarveWorker(stop.get_token());
  }
  observer.EndLine();

  const std::uint64_t total = result.generalFiles + result.thoroughFiles;
  if (options.json) {
    nlohmann::ordered_json out;
    out["source"] = options.source;
    out["mode"] = options.mode;
    out["start"] = start;
    out["end"] = end;
    out["root"] = root->string();
    if (*root != earlier) out["earlierResultsKeptIn"] = earlier.string();
    out["generalFiles"] = result.generalFiles;
    out["thoroughFiles"] = result.thoroughFiles;
    out["incompleteFiles"] = result.incompleteFiles;
    out["unreadableBlocks"] = result.unreadableBlocks;
    out["stopped"] = result.outcome == CarveOutcome::Stopped;
    out["types"] = nlohmann::ordered_json::object();
    for (const CarveTypeRow& row : naming.Rows())
      if (row.found > 0) out["types"][row.label] = row.found;
    if (options.findEnds) {
      out["wholeFiles"] = result.wholeFiles;
      out["damagedFiles"] = result.damagedFiles;
      out["unverifiedFiles"] = result.unverifiedFiles;
    }
    out["files"] = nlohmann::ordered_json::array();
    for (const CarvedFileInfo& file : observer.finished) {
      nlohmann::ordered_json row;
      row["path"] = file.path;
      row["type"] = file.typeLabel;
      row["offset"] = file.offset;
      row["length"] = file.size;
      row["endFound"] = file.check == EndCheck::Whole;
      if (file.check)
        row["check"] = EndCheckText(*file.check);
      else
        row["check"] = nullptr;
      row["incomplete"] = file.incomplete;
      out["files"].push_back(std::move(row));
    }
    std::cout << out.dump(2) << '\n';
  } else {
    std::cout << "Recovered " << total << " files into " << root->string() << '\n';
    if (*root != earlier)
      std::cout << "Earlier results in " << earlier.string()
                << " were kept; this search wrote into the new folder above.\n";
    for (const CarveTypeRow& row : naming.Rows())
      if (row.found > 0) std::cout << "  " << row.label << "  " << row.found << '\n';
    if (result.incompleteFiles > 0)
      std::cout << "  " << result.incompleteFiles
                << " files hold zeros for unreadable sectors or could not be written fully\n";
    if (options.findEnds)
      std::cout << "  " << result.wholeFiles << " files end where their format says they end, "
                << result.damagedFiles << " are damaged (under " << kDamagedFolder << "), "
                << result.unverifiedFiles << " could not be verified\n";
  }
  switch (result.outcome) {
    case CarveOutcome::Completed:
      return 0;
    case CarveOutcome::Stopped:
      return Fail(Format("Search stopped; the %llu files written are kept.",
                         static_cast<unsigned long long>(total)),
                  1);
    case CarveOutcome::RangeRefused:
    case CarveOutcome::OutputFailed:
    case CarveOutcome::DefinitionsMissing:
    case CarveOutcome::Failed:
      return Fail(result.message);
  }
  return 2;
}

}  // namespace orvanta::cli
