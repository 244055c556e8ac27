#include "scan/Carver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/Text.h"

namespace orvanta {

// A file that has been started and is still growing.
struct PendingFile {
  const FileType1* record;
  int slot;
  CarvedOutput output;
  std::size_t startInBlock;   // where its data continues in the current block
  std::uint64_t written = 0;  // bytes written so far (counted against its maxSize)
  bool unreadable = false;    // received zeros in place of sectors that could not be read
  std::uint64_t offset = 0;   // byte offset of its first byte in the source
  std::optional<EndCheck> check;
};

struct Carver::Pass {
  bool thorough;
  std::filesystem::path folder;
  std::filesystem::path damagedFolder;
  const TypeList& types;
  MatchIndex index;
  std::vector<PendingFile> pending;
  bool inProgress = false;
  bool blockUnreadable = false;
  std::uint64_t files = 0;
  // With ends found: sectors before this one lie inside a file that ended at its real end.
  std::uint64_t skipUntil = 0;

  Pass(bool thoroughPass, std::filesystem::path passFolder, const TypeList& list)
      : thorough(thoroughPass), folder(std::move(passFolder)), types(list), index(list) {}
};

namespace {

ActiveMode ActiveModeOf(CarveMode mode) {
  switch (mode) {
    case CarveMode::Photo:
      return ActiveMode::Photo;
    case CarveMode::Video:
      return ActiveMode::Video;
    case CarveMode::Signature:
      return ActiveMode::Signature;
  }
  return ActiveMode::Photo;
}

// Bytes copied at a time when a file whose end was found is written straight from the source.
constexpr std::size_t kCopyBytes = 1024 * 1024;

std::string PassText(CarveMode mode, bool thorough) {
  if (mode == CarveMode::Photo)
    return thorough ? "(Currently performing Search based on:  Thorough Scanning Algorithm)"
                    : "(Currently performing Search based on:  General Recovery Procedure)";
  const std::string text(CarveModeText(mode));
  return thorough ? "(Searching files based on:  Thorough " + text + " Scanning Algorithm)"
                  : "(Searching files based on:  General " + text + " Recovery Procedure)";
}

}  // namespace

Carver::Carver(SectorReader& reader, CarveJob job, CarveNaming& naming, ScanObserver& observer,
               MediaRemovedDecider& decider)
    : reader_(reader),
      job_(std::move(job)),
      naming_(naming),
      observer_(observer),
      decider_(decider),
      block_(kCarveBlockBytes) {
  if (job_.findEnds) copyBuffer_.resize(kCopyBytes);
}

Carver::~Carver() = default;

CarveResult Carver::CarveWorker(std::stop_token stop) {
  result_ = {};
  if (job_.startSector >= job_.endSector) {
    result_.outcome = CarveOutcome::RangeRefused;
    result_.message = std::string(kRangeRefusedText);
    return result_;
  }
  reader_.activeMode = ActiveModeOf(job_.mode);
  const bool photo = job_.mode == CarveMode::Photo;
  try {
    static const PhotoDefinitions kNoPhotoTypes;
    const PhotoDefinitions& photoTypes = job_.photo ? *job_.photo : kNoPhotoTypes;

    PassEnd end = RunCarvePass(false, photo ? photoTypes.general : job_.passTypes, stop);
    if (!photo) job_.passTypes.Clear();
    if (end == PassEnd::Done && job_.thorough && !stop.stop_requested()) {
      bool run = true;
      if (!photo) {
        if (!job_.typeList) {
          run = false;
        } else if (auto loaded = LoadCheckedTypes(job_.advanceFile, *job_.typeList, job_.passTypes);
                   !loaded) {
          result_.outcome = CarveOutcome::DefinitionsMissing;
          result_.message = loaded.error().message;
          return result_;
        }
        run = run && !job_.passTypes.Empty();
      }
      if (run) {
        naming_.ResetTypeRows();
        end = RunCarvePass(true, photo ? photoTypes.advance : job_.passTypes, stop);
      }
    }
    if (!photo) job_.passTypes.Clear();
    if (end == PassEnd::OutputFailed) {
      result_.outcome = CarveOutcome::OutputFailed;
      result_.message = std::string(kOutputFailedText);
    } else if (end == PassEnd::Stopped || stop.stop_requested()) {
      result_.outcome = CarveOutcome::Stopped;
    }
  } catch (const std::bad_alloc&) {
    throw;  // reported at the top with the memory message
  } catch (const std::exception& e) {
    observer_.Trace(Format("[2TH] [R] %s %s",
                           photo ? "searching for image data..." : "Searching for data...",
                           e.what()));
    result_.outcome = CarveOutcome::Failed;
    result_.message = e.what();
  }
  observer_.Status(kCarveDoneGuidanceText);
  return result_;
}

Carver::PassEnd Carver::RunCarvePass(bool thorough, const TypeList& types, std::stop_token stop) {
  const bool photo = job_.mode == CarveMode::Photo;
  const std::uint64_t start = job_.startSector;
  const std::uint64_t end = job_.endSector;
  if (photo) naming_.ResetTypeRows();
  const std::string_view passName = thorough ? kThoroughPassFolder : kGeneralPassFolder;
  Pass pass(thorough, job_.carveRoot / passName, types);
  pass.damagedFolder = job_.carveRoot / kDamagedFolder / passName;
  std::error_code ec;
  std::filesystem::create_directories(pass.folder, ec);

  observer_.Status(PassText(job_.mode, thorough));
  if (!photo && types.types.empty()) return PassEnd::Done;
  observer_.Progress(start, start, end);

  const auto finish = [&](PendingFile& file) {
    file.output.Close();
    CarveTypeRow& row = naming_.Rows()[file.output.Row()];
    ++row.found;
    const bool incomplete = file.unreadable || file.output.WriteFailed();
    if (incomplete) ++result_.incompleteFiles;
    ++(thorough ? result_.thoroughFiles : result_.generalFiles);
    if (file.check) {
      switch (*file.check) {
        case EndCheck::Whole:
          ++result_.wholeFiles;
          break;
        case EndCheck::Damaged:
          ++result_.damagedFiles;
          break;
        case EndCheck::NotFound:
          ++result_.unverifiedFiles;
          break;
      }
    }
    observer_.FileFinished({.fileName = file.output.FileName(),
                            .path = file.output.Path().string(),
                            .typeLabel = row.label,
                            .size = file.output.Size(),
                            .thorough = thorough,
                            .incomplete = incomplete,
                            .offset = file.offset,
                            .check = file.check});
  };
  // End of range, stop, fatal output failure: no bytes of the current block are written.
  const auto finishAll = [&] {
    for (PendingFile& file : pass.pending) finish(file);
    pass.pending.clear();
    pass.inProgress = false;
  };
  // A full destination ends the pass as a file that cannot be created does: every later file
  // would fail the same way.
  bool outOfSpace = false;
  const auto write = [&](PendingFile& file, std::size_t from, std::size_t to) {
    file.output.Write(std::span<const std::uint8_t>(block_).subspan(from, to - from));
    file.written += to - from;
    if (pass.blockUnreadable) file.unreadable = true;
    if (file.output.OutOfSpace()) outOfSpace = true;
  };

  // Opens the source; false when the user cancels.
  std::shared_ptr<DeviceHandle> device = reader_.OpenDevice();
  bool retryForAll = false;
  if (!device) {
    const MediaRemovedAnswer answer = decider_.MediaRemoved();
    if (answer == MediaRemovedAnswer::Cancel) return PassEnd::Stopped;
    retryForAll = answer == MediaRemovedAnswer::RetryForAll;
  }

  for (std::uint64_t cur = start; cur < end; cur += kCarveBlockSectors) {
    currentSector_.store(cur, std::memory_order_relaxed);
    const std::uint64_t sectors = std::min<std::uint64_t>(kCarveBlockSectors, end - cur);
    const std::size_t length = static_cast<std::size_t>(sectors) * kSectorSize;
    const std::span<std::uint8_t> data(block_.data(), length);
    pass.blockUnreadable = false;

    bool ok = false;
    if (device &&
        device->SetPosition(static_cast<std::int64_t>(cur * kSectorSize), SeekOrigin::Begin) >= 0)
      ok = device->Read(data);
    if (!ok) {
      // The last, partial block of the range is skipped without a question: sources whose size
      // is not a whole number of blocks often fail exactly there.
      if (sectors < kCarveBlockSectors) {
        observer_.Trace(
            Format("Carving: sectors %llu..%llu could not be read; skipped at the end of the range",
                   static_cast<unsigned long long>(cur), static_cast<unsigned long long>(end - 1)));
        observer_.Progress(cur + sectors, start, end);
        continue;
      }
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      const MediaRemovedAnswer answer =
          retryForAll ? MediaRemovedAnswer::Retry : decider_.MediaRemoved();
      if (answer == MediaRemovedAnswer::Cancel) {
        device.reset();
        finishAll();
        return PassEnd::Stopped;
      }
      if (answer == MediaRemovedAnswer::RetryForAll) retryForAll = true;
      if (answer == MediaRemovedAnswer::Retry || answer == MediaRemovedAnswer::RetryForAll) {
        device = reader_.OpenDevice();
        if (device && device->SetPosition(static_cast<std::int64_t>(cur * kSectorSize),
                                          SeekOrigin::Begin) >= 0)
          ok = device->Read(data);
      }
      if (!ok) {
        // Whatever could not be read stays zero, so that later bytes keep their place in the
        // pending files; the files are marked incomplete.
        ++result_.unreadableBlocks;
        pass.blockUnreadable = true;
        observer_.Trace(Format("Carving: block at sector %llu could not be read; examined as zeros",
                               static_cast<unsigned long long>(cur)));
      }
    }

    for (std::size_t i = 0; i < sectors; ++i) {
      currentSector_.store(cur + i, std::memory_order_relaxed);
      if (stop.stop_requested()) {
        device.reset();
        finishAll();
        return PassEnd::Stopped;
      }
      if (cur + i < pass.skipUntil) continue;
      const std::size_t s = i * kSectorSize;
      int started = 0;
      for (const MatchIndex::OffsetBucket& bucket : pass.index.Buckets()) {
        const std::size_t p = s + static_cast<std::size_t>(bucket.offset - 1);
        if (p >= length) continue;
        for (std::uint32_t record : bucket.byFirstByte[data[p]]) {
          if (!pass.index.Matches(record, data, p)) continue;
          if (started >= kMaxFilesPerSector) break;
          // Starting a file: the files of earlier sectors end where this sector begins.
          if (pass.inProgress) {
            for (PendingFile& file : pass.pending) {
              write(file, file.startInBlock, s);
              finish(file);
            }
            pass.pending.clear();
            pass.inProgress = false;
          }
          if (outOfSpace) {
            observer_.Trace(Format("Carving: no free space left under %s", pass.folder.c_str()));
            device.reset();
            finishAll();
            return PassEnd::OutputFailed;
          }
          const FileType1& type = types.types[record];
          const std::uint64_t offset = (cur + i) * kSectorSize;
          std::optional<FileEnd> found;
          if (job_.findEnds) {
            const std::uint64_t limit =
                std::min<std::uint64_t>(MaxSizeBytes(type), (end - cur - i) * kSectorSize);
            if (device) {
              FileBytes bytes(device->Source(), offset, limit, stop);
              found = FindFileEnd(EndRuleFor(TypeLabel(type)), bytes);
            } else {
              found = FileEnd{.check = EndCheck::NotFound, .length = 0, .reason = "no source"};
            }
          }
          const std::filesystem::path& folder =
              found && found->check == EndCheck::Damaged ? pass.damagedFolder : pass.folder;
          auto output = naming_.PrepareCarvedFile(type, folder, thorough);
          if (!output) {
            observer_.Trace(
                Format("Carving: cannot create an output file under %s", folder.c_str()));
            device.reset();
            finishAll();
            return PassEnd::OutputFailed;
          }
          PendingFile file{.record = &type,
                           .slot = started,
                           .output = std::move(*output),
                           .startInBlock = s,
                           .offset = offset,
                           .check = found ? std::optional(found->check) : std::nullopt};
          if (found && found->check == EndCheck::Whole) {
            // Written straight from the source, from its first byte to its real end; headers
            // inside it start no file.
            if (!CopyFromSource(*device, offset, found->length, file.output, stop))
              file.unreadable = true;
            if (file.output.OutOfSpace()) outOfSpace = true;
            finish(file);
            pass.skipUntil =
                std::max(pass.skipUntil, cur + i + (found->length + kSectorSize - 1) / kSectorSize);
          } else {
            if (found)
              observer_.Trace(Format("Carving: %s at byte %llu: %s", file.output.FileName().c_str(),
                                     static_cast<unsigned long long>(offset),
                                     found->reason.c_str()));
            pass.pending.push_back(std::move(file));
          }
          ++started;
          if (photo) break;
        }
        if (started > 0 && (photo || started >= kMaxFilesPerSector)) break;
      }
      if (started > 0) pass.inProgress = !pass.pending.empty();
    }

    // Writing at the end of a block: each pending file receives the rest of the block unless
    // that would take it past its maximum size, in which case it ends at the previous block.
    if (pass.inProgress) {
      for (PendingFile& file : pass.pending) {
        const std::uint64_t maxSize = MaxSizeBytes(*file.record);
        const std::size_t available = length - file.startInBlock;
        const std::uint64_t piece = std::min<std::uint64_t>(available, maxSize);
        if (file.written + piece > maxSize) {
          finish(file);
          file.output = CarvedOutput();
          continue;
        }
        write(file, file.startInBlock, file.startInBlock + static_cast<std::size_t>(piece));
        file.startInBlock = 0;
        // A file cut at its maximum size inside the block is complete: writing a later piece
        // would leave out the bytes in between.
        if (piece < available) {
          finish(file);
          file.output = CarvedOutput();
        }
      }
      std::erase_if(pass.pending, [](const PendingFile& file) { return !file.output.IsOpen(); });
      pass.inProgress = !pass.pending.empty();
      if (outOfSpace) {
        observer_.Trace(Format("Carving: no free space left under %s", pass.folder.c_str()));
        device.reset();
        finishAll();
        return PassEnd::OutputFailed;
      }
    }
    observer_.Progress(cur + sectors, start, end);
  }
  currentSector_.store(end, std::memory_order_relaxed);
  finishAll();
  return PassEnd::Done;
}

}  // namespace orvanta

namespace orvanta {

bool Carver::CopyFromSource(DeviceHandle& device, std::uint64_t offset, std::uint64_t length,
                            CarvedOutput& output, std::stop_token stop) {
  for (std::uint64_t done = 0; done < length;) {
    if (stop.stop_requested()) return false;
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(copyBuffer_.size(), length - done));
    const std::span<std::uint8_t> buffer(copyBuffer_.data(), piece);
    if (!device.Source().ReadAt(offset + done, buffer)) return false;
    output.Write(buffer);
    done += piece;
  }
  return true;
}

}  // namespace orvanta
