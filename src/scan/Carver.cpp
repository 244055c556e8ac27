/*
 * Carves files out of a sector range by signature: RunPasses reads the range in blocks and hands
 * each block to ScanBlock of every running search, which looks for known headers at their offsets
 * in each sector, opens a PendingFile per match and appends block bytes to it until the next
 * header, the type's maximum size or the range's end. CarveTogether sets the order: BeginWorker,
 * BeginPass(false), RunPasses, then PrepareThoroughPass and BeginPass(true) with a second
 * RunPasses, and EndWorker last. With findEnds, a file whose end is found from its format is
 * copied directly from the source, and the sectors it covers are skipped. pass_, passEnd_,
 * outOfSpace_ and result_ carry the state between these steps.
 */
#include "scan/Carver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/Text.h"

namespace orvanta {

// A file that has been started and is still growing.
struct Carver::PendingFile {
  // Points into the pass's type list and is read again at block end for the maximum size.
  const FileType1* record;
  // The value of `started` when this file began, i.e. its order among the files started in the
  // same sector.
  int slot;
  CarvedOutput output;
  // Nonzero only in the block where the file began; reset to 0 after its first block write.
  std::size_t startInBlock;   // where its data continues in the current block
  std::uint64_t written = 0;  // bytes written so far (counted against its maxSize)
  bool unreadable = false;    // received zeros in place of sectors that could not be read
  std::uint64_t offset = 0;   // byte offset of its first byte in the source
  std::optional<EndCheck> check;
};

// The state of one pass. BeginPass replaces it, and EndWorker releases it.
struct Carver::Pass {
  bool thorough;
  std::filesystem::path folder;
  std::filesystem::path damagedFolder;
  const TypeList& types;
  // Built from the same list as `types`, which is declared earlier and so is already bound when
  // the index is constructed.
  MatchIndex index;
  std::vector<PendingFile> pending;
  // True while pending files must receive the bytes that follow; ScanBlock sets it after each
  // sector that started files.
  bool inProgress = false;
  // Copied from the block's read result by ScanBlock, so that WriteFile can mark every file that
  // receives the zeroed bytes.
  bool blockUnreadable = false;
  // With ends found: sectors before this one lie inside a file that ended at its real end.
  std::uint64_t skipUntil = 0;

  // damagedFolder is filled in by BeginPass after construction.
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
  // Reached only for a value outside the listed enumerators.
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

// A job without photo definitions gets empty lists, so a Photo pass then reads the range and
// matches nothing.
const PhotoDefinitions& PhotoTypesOf(const CarveJob& job) {
  static const PhotoDefinitions kNoPhotoTypes;
  return job.photo ? *job.photo : kNoPhotoTypes;
}

}  // namespace

Carver::Carver(SectorReader& reader, CarveJob job, CarveNaming& naming, ScanObserver& observer,
               MediaRemovedDecider& decider)
    : reader_(reader),
      job_(std::move(job)),
      naming_(naming),
      observer_(observer),
      decider_(decider) {
  // Only the direct copy of files whose end was found uses this buffer.
  if (job_.findEnds) copyBuffer_.resize(kCopyBytes);
}

Carver::~Carver() = default;

CarveResult Carver::CarveWorker(std::stop_token stop) {
  // A one-element span lets the single search follow exactly the shared path.
  Carver* const self[] = {this};
  return CarveTogether(self, stop).front();
}

std::vector<CarveResult> CarveTogether(std::span<Carver* const> searches, std::stop_token stop) {
  std::vector<Carver*> running;
  // A refused search is left out of both passes but still gets a result below, in the order of
  // `searches`.
  for (Carver* search : searches)
    if (search->BeginWorker()) running.push_back(search);

  for (Carver* search : running) search->BeginPass(false);
  Carver::RunPasses(running, stop);

  std::vector<Carver*> thorough;
  for (Carver* search : running) {
    // The Thorough pass follows only a General pass that read to the end; Stopped, OutputFailed
    // and Failed searches skip it.
    if (search->passEnd_ != Carver::PassEnd::Done || !search->job_.thorough ||
        stop.stop_requested())
      continue;
    try {
      if (search->PrepareThoroughPass(stop)) {
        search->BeginPass(true);
        thorough.push_back(search);
      }
    } catch (const std::bad_alloc&) {
      throw;  // reported at the top with the memory message
    } catch (const std::exception& e) {
      // Only this search fails; the others still run their Thorough pass.
      search->Fail(e);
    }
  }
  Carver::RunPasses(thorough, stop);

  std::vector<CarveResult> results;
  for (Carver* search : searches) {
    // A refused range keeps its own message and shows no closing guidance.
    if (search->result_.outcome != CarveOutcome::RangeRefused) search->EndWorker(stop);
    results.push_back(search->result_);
  }
  return results;
}

bool Carver::BeginWorker() {
  // Clears counts left by an earlier run, so a Carver can be run again.
  result_ = {};
  passEnd_ = PassEnd::Done;
  // For example, start 100 and end 100 would scan no sector, so nothing is read.
  if (job_.startSector >= job_.endSector) {
    result_.outcome = CarveOutcome::RangeRefused;
    result_.message = std::string(kRangeRefusedText);
    return false;
  }
  reader_.activeMode = ActiveModeOf(job_.mode);
  return true;
}

void Carver::BeginPass(bool thorough) {
  const bool photo = job_.mode == CarveMode::Photo;
  // Photo rows are reset for each pass here; Video/Signature rows are reset in
  // PrepareThoroughPass.
  if (photo) naming_.ResetTypeRows();
  const TypeList& types =
      photo ? (thorough ? PhotoTypesOf(job_).advance : PhotoTypesOf(job_).general) : job_.passTypes;
  const std::string_view passName = thorough ? kThoroughPassFolder : kGeneralPassFolder;
  pass_ = std::make_unique<Pass>(thorough, job_.carveRoot / passName, types);
  pass_->damagedFolder = job_.carveRoot / kDamagedFolder / passName;
  outOfSpace_ = false;
  std::error_code ec;
  // A failure here is ignored; it shows later when PrepareCarvedFile cannot create a file, which
  // ends the pass as OutputFailed.
  std::filesystem::create_directories(pass_->folder, ec);

  observer_.Status(PassText(job_.mode, thorough));
  // Video/Signature with no types ends the pass at once; Photo scans even with empty lists.
  if (!photo && types.types.empty()) {
    passEnd_ = PassEnd::Done;
    return;
  }
  passEnd_ = PassEnd::Scanning;
  observer_.Progress(job_.startSector, job_.startSector, job_.endSector);
}

bool Carver::PrepareThoroughPass(std::stop_token stop) {
  if (job_.mode == CarveMode::Photo) return true;
  // The General types are released; the Thorough pass loads its own.
  job_.passTypes.Clear();
  // Without a type list model, no Thorough pass runs and the outcome stays Completed.
  if (!job_.typeList) return false;
  if (auto loaded = LoadCheckedTypes(job_.advanceFile, *job_.typeList, job_.passTypes); !loaded) {
    result_.outcome = CarveOutcome::DefinitionsMissing;
    result_.message = loaded.error().what;
    return false;
  }
  // An empty Advance selection also skips the pass, without failing.
  if (job_.passTypes.Empty() || stop.stop_requested()) return false;
  naming_.ResetTypeRows();
  return true;
}

void Carver::EndWorker(std::stop_token stop) {
  pass_.reset();
  if (job_.mode != CarveMode::Photo) job_.passTypes.Clear();
  // Only a Completed outcome is refined, so Failed and DefinitionsMissing keep their own messages.
  if (result_.outcome == CarveOutcome::Completed) {
    if (passEnd_ == PassEnd::OutputFailed) {
      result_.outcome = CarveOutcome::OutputFailed;
      result_.message = std::string(kOutputFailedText);
    } else if (passEnd_ == PassEnd::Stopped || stop.stop_requested()) {
      result_.outcome = CarveOutcome::Stopped;
    }
  }
  if (result_.outcome != CarveOutcome::DefinitionsMissing) observer_.Status(kCarveDoneGuidanceText);
}

// Sets passEnd_ to Failed, which EndPass never overwrites.
void Carver::Fail(const std::exception& e) {
  const bool photo = job_.mode == CarveMode::Photo;
  observer_.Trace(Format("[2TH] [R] %s %s",
                         photo ? "searching for image data..." : "Searching for data...",
                         e.what()));
  result_.outcome = CarveOutcome::Failed;
  result_.message = e.what();
  passEnd_ = PassEnd::Failed;
}

void Carver::RunPasses(std::span<Carver* const> searches, std::stop_token stop) {
  std::vector<Carver*> active;
  for (Carver* search : searches)
    if (search->passEnd_ == PassEnd::Scanning) active.push_back(search);
  if (active.empty()) return;
  // All searches are taken to share one range, reader and decider, those of the first active
  // search.
  const CarveJob& job = active.front()->job_;
  const std::uint64_t start = job.startSector;
  const std::uint64_t end = job.endSector;
  SectorReader& reader = active.front()->reader_;
  MediaRemovedDecider& decider = active.front()->decider_;

  // Each search ends its pass here; a failure in one leaves the others running.
  const auto endPass = [&](Carver* search, PassEnd how) {
    try {
      search->EndPass(how);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      search->Fail(e);
    }
  };
  const auto endAll = [&](PassEnd how) {
    for (Carver* search : active) endPass(search, how);
    active.clear();
  };

  std::vector<std::uint8_t> block(kCarveBlockBytes);
  // Opens the source; the searches end when the user cancels.
  std::shared_ptr<DeviceHandle> device = reader.OpenDevice();
  bool retryForAll = false;
  // Retry or Dismiss here go on with no device: each full block then fails its read and goes
  // through the question below, where Retry reopens the source.
  if (!device) {
    const MediaRemovedAnswer answer = decider.MediaRemoved();
    if (answer == MediaRemovedAnswer::Cancel) return endAll(PassEnd::Stopped);
    retryForAll = answer == MediaRemovedAnswer::RetryForAll;
  }

  const auto trace = [&](const std::string& text) {
    for (Carver* search : active) search->observer_.Trace(text);
  };
  for (std::uint64_t cur = start; cur < end && !active.empty(); cur += kCarveBlockSectors) {
    for (Carver* search : active) search->currentSector_.store(cur, std::memory_order_relaxed);
    // For example, 100 sectors left gives a last block of 100 sectors, 51200 bytes.
    const std::uint64_t sectors = std::min<std::uint64_t>(kCarveBlockSectors, end - cur);
    const std::size_t length = static_cast<std::size_t>(sectors) * kSectorSize;
    const std::span<std::uint8_t> data(block.data(), length);
    bool unreadable = false;

    bool ok = false;
    if (device &&
        device->SetPosition(static_cast<std::int64_t>(cur * kSectorSize), SeekOrigin::Begin) >= 0)
      ok = device->Read(data);
    if (!ok) {
      // The last, partial block of the range is skipped without a question: sources whose size
      // is not a whole number of blocks often fail exactly there.
      if (sectors < kCarveBlockSectors) {
        trace(
            Format("Carving: sectors %llu..%llu could not be read; skipped at the end of the range",
                   static_cast<unsigned long long>(cur), static_cast<unsigned long long>(end - 1)));
        for (Carver* search : active) search->observer_.Progress(cur + sectors, start, end);
        continue;
      }
      // Zeroed before the question, so nothing a failed read left behind is ever examined.
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      const MediaRemovedAnswer answer =
          retryForAll ? MediaRemovedAnswer::Retry : decider.MediaRemoved();
      if (answer == MediaRemovedAnswer::Cancel) {
        device.reset();
        return endAll(PassEnd::Stopped);
      }
      if (answer == MediaRemovedAnswer::RetryForAll) retryForAll = true;
      // Dismiss does not reopen the source; the block stays zeros.
      if (answer == MediaRemovedAnswer::Retry || answer == MediaRemovedAnswer::RetryForAll) {
        device = reader.OpenDevice();
        if (device && device->SetPosition(static_cast<std::int64_t>(cur * kSectorSize),
                                          SeekOrigin::Begin) >= 0)
          ok = device->Read(data);
      }
      if (!ok) {
        // Whatever could not be read stays zero, so that later bytes keep their place in the
        // pending files; the files are marked incomplete.
        for (Carver* search : active) ++search->result_.unreadableBlocks;
        unreadable = true;
        trace(Format("Carving: block at sector %llu could not be read; examined as zeros",
                     static_cast<unsigned long long>(cur)));
      }
    }

    // Every search sees the same block; a search whose pass ended is removed, and the rest go on
    // reading.
    std::erase_if(active, [&](Carver* search) {
      PassEnd how;
      try {
        how = search->ScanBlock(device.get(), cur, data, unreadable, stop);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        search->Fail(e);
        how = PassEnd::Failed;
      }
      if (how == PassEnd::Scanning) {
        search->observer_.Progress(cur + sectors, start, end);
        return false;
      }
      endPass(search, how);
      return true;
    });
  }
  // Searches that reached the end report the range's end to the timer.
  for (Carver* search : active) search->currentSector_.store(end, std::memory_order_relaxed);
  endAll(PassEnd::Done);
}

void Carver::EndPass(PassEnd end) {
  // A failed search stays Failed even when its files are finished as Done.
  if (passEnd_ != PassEnd::Failed) passEnd_ = end;
  FinishAll();
}

void Carver::FinishFile(PendingFile& file) {
  file.output.Close();
  CarveTypeRow& row = naming_.Rows()[file.output.Row()];
  ++row.found;
  // A file is incomplete when it received zeroed sectors or when its output reported a failed
  // write.
  const bool incomplete = file.unreadable || file.output.WriteFailed();
  if (incomplete) ++result_.incompleteFiles;
  ++(pass_->thorough ? result_.thoroughFiles : result_.generalFiles);
  // A check is set only when the job finds ends.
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
                          .thorough = pass_->thorough,
                          .incomplete = incomplete,
                          .offset = file.offset,
                          .check = file.check});
}

// End of range, stop, fatal output failure: no bytes of the current block are written.
void Carver::FinishAll() {
  // Nothing is pending before BeginPass or after EndWorker, because pass_ is then empty.
  if (!pass_) return;
  for (PendingFile& file : pass_->pending) FinishFile(file);
  pass_->pending.clear();
  pass_->inProgress = false;
}

void Carver::WriteFile(PendingFile& file, std::span<const std::uint8_t> data, std::size_t from,
                       std::size_t to) {
  // `from` and `to` are byte positions within the current block.
  file.output.Write(data.subspan(from, to - from));
  file.written += to - from;
  if (pass_->blockUnreadable) file.unreadable = true;
  // A full destination ends the pass as a file that cannot be created does: every later file
  // would fail the same way.
  if (file.output.OutOfSpace()) outOfSpace_ = true;
}

Carver::PassEnd Carver::ScanBlock(DeviceHandle* device, std::uint64_t cur,
                                  std::span<const std::uint8_t> data, bool unreadable,
                                  std::stop_token stop) {
  Pass& pass = *pass_;
  const bool photo = job_.mode == CarveMode::Photo;
  const bool thorough = pass.thorough;
  const std::uint64_t end = job_.endSector;
  const TypeList& types = pass.types;
  const std::size_t length = data.size();
  const std::size_t sectors = length / kSectorSize;
  pass.blockUnreadable = unreadable;

  // The loop goes one sector at a time; a stop is noticed between sectors.
  for (std::size_t i = 0; i < sectors; ++i) {
    currentSector_.store(cur + i, std::memory_order_relaxed);
    if (stop.stop_requested()) return PassEnd::Stopped;
    // Sectors inside a file already copied whole start no file.
    if (cur + i < pass.skipUntil) continue;
    const std::size_t s = i * kSectorSize;
    int started = 0;
    for (const MatchIndex::OffsetBucket& bucket : pass.index.Buckets()) {
      // Bucket offsets are 1-based: offset 1 tests the sector's first byte. Positions past the
      // block's end are skipped.
      const std::size_t p = s + static_cast<std::size_t>(bucket.offset - 1);
      if (p >= length) continue;
      for (std::uint32_t record : bucket.byFirstByte[data[p]]) {
        if (!pass.index.Matches(record, data, p)) continue;
        // In Video/Signature, at most kMaxFilesPerSector files start per sector.
        if (started >= kMaxFilesPerSector) break;
        // Starting a file: the files of earlier sectors end where this sector begins.
        if (pass.inProgress) {
          for (PendingFile& file : pass.pending) {
            // Each pending file receives the bytes up to this sector's start, then ends.
            WriteFile(file, data, file.startInBlock, s);
            FinishFile(file);
          }
          pass.pending.clear();
          pass.inProgress = false;
        }
        // Checked after the writes above, so a full destination stops the pass before another file
        // is created.
        if (outOfSpace_) {
          observer_.Trace(
              Format("Carving: no free space left under %s", Utf8OfPath(pass.folder).c_str()));
          return PassEnd::OutputFailed;
        }
        const FileType1& type = types.types[record];
        const std::uint64_t offset = (cur + i) * kSectorSize;
        std::optional<FileEnd> found;
        if (job_.findEnds) {
          // The search for the end goes no further than the type's maximum size or the end of the
          // range, whichever comes first.
          const std::uint64_t limit =
              std::min<std::uint64_t>(MaxSizeBytes(type), (end - cur - i) * kSectorSize);
          if (device) {
            FileBytes bytes(device->Source(), offset, limit, stop);
            found = FindFileEnd(EndRuleFor(TypeLabel(type)), bytes);
          } else {
            // With the source unopened, the end is reported as not found and the file is carved
            // the usual way.
            found = FileEnd{.check = EndCheck::NotFound, .length = 0, .reason = "no source"};
          }
        }
        const std::filesystem::path& folder =
            found && found->check == EndCheck::Damaged ? pass.damagedFolder : pass.folder;
        auto output = naming_.PrepareCarvedFile(type, folder, thorough);
        if (!output) {
          observer_.Trace(
              Format("Carving: cannot create an output file under %s", Utf8OfPath(folder).c_str()));
          return PassEnd::OutputFailed;
        }
        PendingFile file{.record = &type,
                         .slot = started,
                         .output = std::move(*output),
                         .startInBlock = s,
                         .offset = offset,
                         .check = found ? std::optional(found->check) : std::nullopt};
        // Whole can only come from a found end read from an open device, so *device is valid here.
        if (found && found->check == EndCheck::Whole) {
          // Written straight from the source, from its first byte to its real end; headers
          // inside it start no file.
          if (!CopyFromSource(*device, offset, found->length, file.output, stop))
            file.unreadable = true;
          if (file.output.OutOfSpace()) outOfSpace_ = true;
          FinishFile(file);
          // For example, a 1500-byte file at sector 1000 covers (1500 + 511) / 512 = 3 sectors, so
          // scanning resumes at sector 1003.
          pass.skipUntil =
              std::max(pass.skipUntil, cur + i + (found->length + kSectorSize - 1) / kSectorSize);
        } else {
          // Damaged and NotFound files carry the reason into the trace and then grow like any
          // other file.
          if (found)
            observer_.Trace(Format("Carving: %s at byte %llu: %s", file.output.FileName().c_str(),
                                   static_cast<unsigned long long>(offset), found->reason.c_str()));
          pass.pending.push_back(std::move(file));
        }
        ++started;
        // Photo starts only one file per sector.
        if (photo) break;
      }
      if (started > 0 && (photo || started >= kMaxFilesPerSector)) break;
    }
    // Files started in this sector get their bytes from startInBlock at block end, or at the next
    // header.
    if (started > 0) pass.inProgress = !pass.pending.empty();
  }

  // Writing at the end of a block: each pending file receives the rest of the block unless
  // that would take it past its maximum size, in which case it ends at the previous block.
  if (pass.inProgress) {
    for (PendingFile& file : pass.pending) {
      const std::uint64_t maxSize = MaxSizeBytes(*file.record);
      const std::size_t available = length - file.startInBlock;
      const std::uint64_t piece = std::min<std::uint64_t>(available, maxSize);
      // For example, with a maximum of 1 MiB, 900 KiB written and 256 KiB available, the file ends
      // without this block.
      if (file.written + piece > maxSize) {
        FinishFile(file);
        // A default output is closed, so the erase below drops this file.
        file.output = CarvedOutput();
        continue;
      }
      WriteFile(file, data, file.startInBlock, file.startInBlock + static_cast<std::size_t>(piece));
      file.startInBlock = 0;
      // A file cut at its maximum size inside the block is complete: writing a later piece
      // would leave out the bytes in between.
      if (piece < available) {
        FinishFile(file);
        file.output = CarvedOutput();
      }
    }
    std::erase_if(pass.pending, [](const PendingFile& file) { return !file.output.IsOpen(); });
    pass.inProgress = !pass.pending.empty();
    if (outOfSpace_) {
      observer_.Trace(
          Format("Carving: no free space left under %s", Utf8OfPath(pass.folder).c_str()));
      return PassEnd::OutputFailed;
    }
  }
  return PassEnd::Scanning;
}

}  // namespace orvanta

namespace orvanta {

// Copies in buffer-sized pieces. A stop or a failed read returns early and leaves a partial file,
// which the caller marks incomplete.
bool Carver::CopyFromSource(DeviceHandle& device, std::uint64_t offset, std::uint64_t length,
                            CarvedOutput& output, std::stop_token stop) {
  for (std::uint64_t done = 0; done < length;) {
    if (stop.stop_requested()) return false;
    // For example, 2.5 MiB is copied as 1 MiB, 1 MiB and then 0.5 MiB.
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
