// orvanta-cli carve: Photo, Video and Signature Search from the command line.
#include "cli/Carve.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>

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

// The trimmed, non-empty items of a comma-separated list, in order.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string_view::npos) end = list.size();
    if (std::string item = Trim(list.substr(begin, end - begin)); !item.empty())
      out.push_back(std::move(item));
    begin = end + 1;
  }
  return out;
}

std::set<std::string> SplitTypes(const std::string& list) {
  std::set<std::string> out;
  for (std::string item : SplitList(list)) {
    if (item.front() == '.') item.erase(0, 1);
    if (!item.empty()) out.insert(Upper(item));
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
                 static_cast<unsigned long long>(totalFiles ? *totalFiles : files));
    std::fflush(stderr);
  }
  void Trace(std::string_view text) override { traces.emplace_back(text); }
  void FileFinished(const CarvedFileInfo& file) override {
    ++files;
    if (totalFiles) ++*totalFiles;
    if (file.incomplete) ++incomplete;
    finished.push_back(file);
  }
  void EndLine() {
    if (draw_) std::fputs("\r\033[K", stderr);
  }

  std::uint64_t files = 0;
  std::uint64_t* totalFiles = nullptr;  // files of every search of the run, for the progress line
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

namespace {

// One search of a run: its types, names, output folder and what it found.
struct Search {
  explicit Search(CarveMode searchMode, std::string searchName, std::uint64_t* sharedFiles,
                  bool draw)
      : mode(searchMode), name(std::move(searchName)), naming(searchMode), observer(draw) {
    observer.totalFiles = sharedFiles;
  }
  CarveMode mode;
  std::string name;  // as given to --mode
  CarveNaming naming;
  CarveJob job;
  PhotoDefinitions photo;
  TypeListModel typeList;
  std::filesystem::path root;
  std::filesystem::path earlier;
  CliObserver observer;
  CarveResult result;
};

// The types of `search` that the definitions know; `wanted` keeps only those asked for. Empty
// when the search knows none of them.
std::expected<std::set<std::string>, std::string> LoadTypes(Search& search,
                                                            const std::filesystem::path& folder,
                                                            const PhotoDefinitions& photo) {
  std::set<std::string> known;
  if (search.mode == CarveMode::Photo) {
    search.photo = photo;
    for (const TypeList* list : {&search.photo.general, &search.photo.advance})
      for (const FileType1& type : list->types) known.insert(Upper(TypeLabel(type)));
    return known;
  }
  const SignatureFileSet files = SignatureFiles(search.mode);
  for (const Error& error :
       FillTypeList(folder / files.general, folder / files.advance, search.typeList))
    return std::unexpected(error.what);
  search.typeList.Sort();
  for (const TypeListRow& row : search.typeList.Rows()) known.insert(Upper(row.label));
  return known;
}

std::expected<void, std::string> ChooseTypes(Search& search, const std::filesystem::path& folder,
                                             const std::set<std::string>& wanted) {
  if (search.mode == CarveMode::Photo) {
    if (!wanted.empty()) {
      KeepTypes(search.photo.general, wanted);
      KeepTypes(search.photo.advance, wanted);
    }
    search.naming.BuildPhotoRows(search.photo);
    search.job.photo = &search.photo;
    return {};
  }
  if (!wanted.empty()) {
    search.typeList.CheckAll(false);
    for (TypeListRow& row : search.typeList.Rows()) row.checked = wanted.contains(Upper(row.label));
  }
  search.naming.BuildCheckedRows(search.typeList);
  const SignatureFileSet files = SignatureFiles(search.mode);
  if (auto loaded = LoadCheckedTypes(folder / files.general, search.typeList, search.job.passTypes);
      !loaded)
    return std::unexpected(loaded.error().what);
  search.job.typeList = &search.typeList;
  search.job.advanceFile = folder / files.advance;
  return {};
}

nlohmann::ordered_json SearchJson(const Search& search, const CarveOptions& options) {
  const CarveResult& result = search.result;
  nlohmann::ordered_json out;
  out["source"] = options.source;
  out["mode"] = search.name;
  out["start"] = search.job.startSector;
  out["end"] = search.job.endSector;
  out["root"] = search.root.string();
  if (search.root != search.earlier) out["earlierResultsKeptIn"] = search.earlier.string();
  out["generalFiles"] = result.generalFiles;
  out["thoroughFiles"] = result.thoroughFiles;
  out["incompleteFiles"] = result.incompleteFiles;
  out["unreadableBlocks"] = result.unreadableBlocks;
  out["stopped"] = result.outcome == CarveOutcome::Stopped;
  out["types"] = nlohmann::ordered_json::object();
  for (const CarveTypeRow& row : search.naming.Rows())
    if (row.found > 0) out["types"][row.label] = row.found;
  if (options.findEnds) {
    out["wholeFiles"] = result.wholeFiles;
    out["damagedFiles"] = result.damagedFiles;
    out["unverifiedFiles"] = result.unverifiedFiles;
  }
  out["files"] = nlohmann::ordered_json::array();
  for (const CarvedFileInfo& file : search.observer.finished) {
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
  return out;
}

void PrintSearch(const Search& search, const CarveOptions& options) {
  const CarveResult& result = search.result;
  std::cout << "Recovered " << result.generalFiles + result.thoroughFiles << " files into "
            << search.root.string() << '\n';
  if (search.root != search.earlier)
    std::cout << "Earlier results in " << search.earlier.string()
              << " were kept; this search wrote into the new folder above.\n";
  for (const CarveTypeRow& row : search.naming.Rows())
    if (row.found > 0) std::cout << "  " << row.label << "  " << row.found << '\n';
  if (result.incompleteFiles > 0)
    std::cout << "  " << result.incompleteFiles
              << " files hold zeros for unreadable sectors or could not be written fully\n";
  if (options.findEnds)
    std::cout << "  " << result.wholeFiles << " files end where their format says they end, "
              << result.damagedFiles << " are damaged (under " << kDamagedFolder << "), "
              << result.unverifiedFiles << " could not be verified\n";
}

}  // namespace

int RunCarve(const CarveOptions& options) {
  // --mode photo,video,signature: the searches share one read of the range.
  std::vector<std::pair<CarveMode, std::string>> modes;
  for (const std::string& name : SplitList(options.mode)) {
    CarveMode mode;
    if (name == "photo")
      mode = CarveMode::Photo;
    else if (name == "video")
      mode = CarveMode::Video;
    else if (name == "signature")
      mode = CarveMode::Signature;
    else
      return Fail("Unknown mode '" + name + "': use photo, video or signature");
    if (std::ranges::any_of(modes, [&](const auto& m) { return m.first == mode; }))
      return Fail("Mode '" + name + "' is given twice");
    modes.emplace_back(mode, name);
  }

  if (modes.empty()) return Fail("--mode needs photo, video or signature");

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
  for (const auto& [mode, name] : modes) {
    const CarveMode offered[] = {mode};
    if (auto checked = CheckDefinitionFiles(folder, offered, photo); !checked)
      return Fail(DefinitionsFailure(folder, mode, checked.error().what));
  }

  const bool draw = isatty(STDERR_FILENO) && !options.json;
  std::uint64_t filesFound = 0;
  std::vector<std::unique_ptr<Search>> searches;
  for (const auto& [mode, name] : modes)
    searches.push_back(std::make_unique<Search>(mode, name, &filesFound, draw && searches.empty()));

  // A type must be known to at least one of the searches; each search looks for the asked-for
  // types it knows, and a search that knows none of them is left out.
  const std::set<std::string> wanted = SplitTypes(options.types);
  std::set<std::string> known;
  std::vector<std::set<std::string>> knownBy;
  for (auto& search : searches) {
    auto types = LoadTypes(*search, folder, photo);
    if (!types) return Fail(types.error());
    known.insert(types->begin(), types->end());
    knownBy.push_back(std::move(*types));
  }
  for (const std::string& type : wanted)
    if (!known.contains(type)) {
      std::string list;
      for (const std::string& k : known) list += (list.empty() ? "" : ",") + k;
      return Fail("Unknown type '" + type +
                  (modes.size() > 1 ? "' for these modes" : "' for this mode") +
                  "; known types: " + list);
    }
  for (std::size_t i = searches.size(); i-- > 0;) {
    if (wanted.empty() ||
        std::ranges::any_of(wanted, [&](const std::string& t) { return knownBy[i].contains(t); }))
      continue;
    std::cerr << "The " << searches[i]->name
              << " search knows none of the types asked for and is left out.\n";
    searches.erase(searches.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // A type known to a mode keeps at least that mode's search.

  // The destination is made when it is missing, as for --save.
  std::string failedPath;
  if (const int error = ProbeDestination(options.destination, failedPath); error != 0)
    return Fail("Cannot save into " + options.destination + ": " +
                (error == ENOTDIR && failedPath == options.destination
                     ? std::string("it is not a folder")
                     : std::strerror(error)) +
                ". Please give a folder on another drive that can be written to.");

  for (auto& search : searches) {
    search->job.mode = search->mode;
    search->job.startSector = start;
    search->job.endSector = end;
    search->job.thorough = options.thorough;
    search->job.findEnds = options.findEnds;
    if (auto chosen = ChooseTypes(*search, folder, wanted); !chosen) return Fail(chosen.error());
    // Files of an earlier search stay as they are: this run writes into a new folder beside them.
    const auto root = MakeFreshCarveRoot(options.destination, search->mode);
    if (!root) return Fail("Cannot create the output folders under " + options.destination);
    search->earlier = root->parent_path() / ModeFolderName(search->mode);
    search->root = *root;
    search->job.carveRoot = *root;
  }

  FixedMediaRemovedAnswer decider(answer);
  {
    std::vector<std::unique_ptr<Carver>> carvers;
    std::vector<Carver*> running;
    for (auto& search : searches) {
      carvers.push_back(std::make_unique<Carver>(reader, std::move(search->job), search->naming,
                                                 search->observer, decider));
      running.push_back(carvers.back().get());
    }
    RunUntilDoneOrInterrupted([&](std::stop_token stop) {
      const std::vector<CarveResult> results = CarveTogether(running, stop);
      for (std::size_t i = 0; i < searches.size(); ++i) searches[i]->result = results[i];
    });
  }
  searches.front()->observer.EndLine();

  if (options.json) {
    if (modes.size() == 1) {
      std::cout << SearchJson(*searches.front(), options).dump(2) << '\n';
    } else {
      nlohmann::ordered_json out;
      out["source"] = options.source;
      out["start"] = start;
      out["end"] = end;
      out["searches"] = nlohmann::ordered_json::array();
      for (const auto& search : searches) out["searches"].push_back(SearchJson(*search, options));
      std::cout << out.dump(2) << '\n';
    }
  } else {
    for (const auto& search : searches) PrintSearch(*search, options);
  }

  std::uint64_t total = 0;
  bool stopped = false;
  for (const auto& search : searches) {
    const CarveResult& result = search->result;
    total += result.generalFiles + result.thoroughFiles;
    switch (result.outcome) {
      case CarveOutcome::Completed:
        break;
      case CarveOutcome::Stopped:
        stopped = true;
        break;
      case CarveOutcome::RangeRefused:
      case CarveOutcome::OutputFailed:
      case CarveOutcome::DefinitionsMissing:
      case CarveOutcome::Failed:
        return Fail(result.message);
    }
  }
  if (stopped)
    return Fail(Format("Search stopped; the %llu files written are kept.",
                       static_cast<unsigned long long>(total)),
                1);
  return 0;
}

}  // namespace orvanta::cli
