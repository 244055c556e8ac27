#pragma once
// Reading a scanning log back, and moving what it holds into a search session.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "scanlog/ScanLog.h"

namespace orvanta {

// How far a load has come: the folders placed of the log's count, then the file records read of
// theirs. Called from the loading thread every few hundred items.
using LogProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

std::expected<LoadedScanLog, ScanLogError> LoadScanLog(const std::string& path,
                                                       const LogProgress& progress = {});
std::expected<LoadedScanLog, ScanLogError> LoadScanLogBytes(std::span<const std::uint8_t> bytes,
                                                            const LogProgress& progress = {});

// Reads the header only: the mode (Basic or Deep) of a valid log.
std::expected<ActiveMode, ScanLogError> PeekScanLog(const std::string& path);
std::expected<ActiveMode, ScanLogError> PeekScanLogBytes(std::span<const std::uint8_t> bytes);

// Moves a loaded log into a session whose reader already points at the matched source, opens
// the reader and rebuilds what the log does not carry (exFAT FAT location, NTFS MFT extents).
// A Deep Search log brings back its lists, so each folder is read through its own file system.
void ApplyScanLog(LoadedScanLog&& log, SearchSession& session, const TraceSink& trace = {});

}  // namespace orvanta
