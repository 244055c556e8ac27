#pragma once
// Files and folders on the destination drive, the scanning logs and the program's own folder: the
// few calls that differ between Linux and Windows. Paths are UTF-8 ('/' separates folders on
// both; Windows also takes '\'); on Windows they are handed to the wide-character calls, with
// the "\\?\" prefix so that a path longer than MAX_PATH still reaches its file. Results follow
// errno: 0 or a positive error number, a descriptor or a negative error number.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orvanta::platform {

// True when something (a file, a folder, a link) has that name.
bool PathExists(const std::string& path);
// 0 when `path` is an existing folder, ENOTDIR when it is something else, else the error.
int CheckFolder(const std::string& path);
// Creates one folder; 0 when it was made or already exists.
int MakeFolder(const std::string& path);
// Creates every missing folder of `path`, left to right; the error of the first failure.
int MakeFolders(const std::string& path);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);

// Creates (or empties) a file for writing, in binary mode, without following a link in its last
// component; `readable` also allows reading it back. A descriptor or -errno.
int CreateOutputFile(const std::string& path, bool readable = false);
// Opens an existing regular file for reading (binary): a descriptor, -EISDIR for a folder,
// -EINVAL for anything else that is not a file (a FIFO, a device).
int OpenInputFile(const std::string& path);
long WriteToFile(int fd, const void* data, std::size_t size);
// Writes the whole of `data`, going on after a short write or an interrupted call: 0, or the
// error that ended it (ENOSPC when the system wrote nothing and gave no error). `written`, when
// given, grows by what reached the file either way. `write` stands in for WriteToFile (a test's
// failing destination).
using FileWriteFunction = std::function<long(int fd, const void* data, std::size_t size)>;
int WriteWholly(int fd, std::span<const std::uint8_t> data, std::uint64_t* written = nullptr,
                const FileWriteFunction& write = {});
long ReadFromFile(int fd, void* data, std::size_t size);
std::int64_t FileSize(int fd);  // -1 when unknown
int CloseFile(int fd);

// Folders and files below a destination folder that the user chose (`root`, which may itself be
// reached through a link and is made when missing): `parts` are names, one folder below the
// other, and none of them is followed when it is a link (ELOOP) or taken when it is a file
// (ENOTDIR). `failedAt` is the number of parts passed before a failure.
int MakeFoldersBelow(const std::string& root, const std::vector<std::string>& parts,
                     std::size_t& failedAt);
// The last part is the file: a descriptor or -errno.
int CreateFileBelow(const std::string& root, const std::vector<std::string>& parts,
                    std::size_t& failedAt);

// The destination is full or over quota: no later file can be written either.
bool IsOutOfSpace(int error);

// The folder that holds the running program; empty when it cannot be told.
std::filesystem::path ExecutableFolder();

// The longest file name and path the destination takes, in the units the system counts
// (bytes on Linux, UTF-16 characters on Windows), and a name's length in those units.
std::size_t MaxNameLength();
std::size_t MaxPathLength();
std::size_t NameLength(const std::string& utf8);

}  // namespace orvanta::platform
