/*
 * Helpers shared by the unit tests. ImageBuilder stores little-endian integers, text and MBR
 * entries into chosen sectors. Fixture images are listed, and their JSON manifests are loaded from
 * files sitting next to them. TempDir makes a uniquely named folder and removes it when it goes
 * out of scope. Files are hashed with the platform's crypto library. Other helpers set TZ for a
 * scope, run shell commands, quote their arguments, and match manifest paths against saved files
 * whose awkward leading characters were replaced.
 */
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif
#include <stdlib.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace orvanta::test {

// Little-endian, one byte at a time: 0x1234 puts 0x34 at off and 0x12 at off + 1.
void ImageBuilder::Put16(std::uint64_t lba, std::size_t off, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) Put8(lba, off + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
void ImageBuilder::Put32(std::uint64_t lba, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) Put8(lba, off + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
void ImageBuilder::Put64(std::uint64_t lba, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) Put8(lba, off + i, static_cast<std::uint8_t>(v >> (8 * i)));
}
void ImageBuilder::PutText(std::uint64_t lba, std::size_t off, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    Put8(lba, off + i, static_cast<std::uint8_t>(text[i]));
}
// The MBR partition table starts at byte 446 with 16-byte entries, so index 1 starts at 462. Type
// goes at +4, start LBA at +8 and sector count at +12, and each call also writes the boot
// signature.
void ImageBuilder::PutMbrEntry(std::uint64_t lba, int index, std::uint8_t type, std::uint32_t start,
                               std::uint32_t count) {
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(index);
  Put8(lba, at + 4, type);
  Put32(lba, at + 8, start);
  Put32(lba, at + 12, count);
  PutBootSignature(lba);
}

// Going through u8string makes the bytes count as UTF-8 whatever the platform's narrow encoding
// is.
std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The fixture folder is fixed when the tests are compiled.
std::filesystem::path FixtureDir() {
  return ORVANTA_FIXTURE_DIR;
}

// Only .img files with a sibling manifest count, for example disk.img beside disk.manifest.json. A
// missing folder gives an empty list, and sorting keeps the order stable between runs.
std::vector<std::filesystem::path> FixtureImages() {
  std::vector<std::filesystem::path> images;
  if (!std::filesystem::exists(FixtureDir())) return images;
  for (const auto& entry : std::filesystem::directory_iterator(FixtureDir())) {
    if (entry.path().extension() != ".img") continue;
    auto manifest = entry.path();
    manifest.replace_extension(".manifest.json");
    if (std::filesystem::exists(manifest)) images.push_back(entry.path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

// The kind names a sibling file: for a.img and kind "files" this opens a.files.json. It throws
// when that file can't be opened or its JSON doesn't parse.
nlohmann::json LoadManifest(const std::filesystem::path& image, std::string_view kind) {
  auto path = image;
  path.replace_extension("." + std::string(kind) + ".json");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no manifest for " + image.string());
  return nlohmann::json::parse(in);
}

// Up to 100 random names are tried. The folder is then limited to its owner, and a failure to do
// so is ignored.
TempDir::TempDir(std::string_view tag) {
  // A random name that no other folder has: create_directory fails on one that exists.
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    // Eight hex digits from one 32-bit random value.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const auto candidate = base / ("orvanta-" + std::string(tag) + "-" + suffix);
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

// The error_code overload keeps the destructor from throwing.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view name, std::string_view content) const {
  const std::filesystem::path path = path_ / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

namespace {

// MD5 and SHA-256 through the platform's own library: OpenSSL on Linux, CNG (bcrypt) on
// Windows.
class Digest {
 public:
  enum class Kind { Md5, Sha256 };

#ifdef _WIN32
  // Opens the algorithm provider, then a hash object on it. Both handles are released in the
  // destructor.
  explicit Digest(Kind kind = Kind::Md5) {
    BCryptOpenAlgorithmProvider(&algorithm_,
                                kind == Kind::Md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM,
                                nullptr, 0);
    BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
  }
  ~Digest() {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  void Update(const char* data, std::size_t size) {
    BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)),
                   static_cast<ULONG>(size), 0);
  }
  // This finishes the hash, so call it once after every Update. The length is queried because MD5
  // gives 16 bytes and SHA-256 gives 32.
  std::string Hex() {
    DWORD length = 0, got = 0;
    BCryptGetProperty(hash_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                      &got, 0);
    std::array<unsigned char, 64> digest{};
    BCryptFinishHash(hash_, digest.data(), length, 0);
    return ToHex(std::span(digest.data(), length));
  }
#else
  explicit Digest(Kind kind = Kind::Md5) {
    EVP_DigestInit_ex(ctx_.get(), kind == Kind::Md5 ? EVP_md5() : EVP_sha256(), nullptr);
  }
  void Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(ctx_.get(), data, size);
  }
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    return ToHex(std::span(digest.data(), length));
  }
#endif
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

 private:
  // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
  static std::string ToHex(std::span<const unsigned char> digest) {
    std::string hex;
    for (unsigned char byte : digest) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }
#ifdef _WIN32
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
#else
  // The context is freed with the Digest.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
#endif
};

}  // namespace

namespace {

// Returns an empty string when the file can't be opened. The last short read is still hashed
// through gcount, and an empty file gives the digest of no data.
std::string DigestOfFile(const std::filesystem::path& path, Digest::Kind kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Digest digest(kind);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return digest.Hex();
}

}  // namespace

std::string Md5OfFile(const std::filesystem::path& path) {
  return DigestOfFile(path, Digest::Kind::Md5);
}

std::string Sha256OfFile(const std::filesystem::path& path) {
  return DigestOfFile(path, Digest::Kind::Sha256);
}

// Hashes only the first bytes of the file. For a 100-byte file and a 150-byte prefix the loop
// stops early and "short" comes back, as it does for a file that can't be opened, unless bytes is
// 0.
std::string Md5OfFilePrefix(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ifstream in(path, std::ios::binary);
  Digest md5;
  std::vector<char> buffer(65536);
  while (bytes > 0 && in) {
    in.read(buffer.data(),
            static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, buffer.size())));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0) break;
    md5.Update(buffer.data(), got);
    bytes -= got;
  }
  if (bytes != 0) return "short";
  return md5.Hex();
}

namespace {

// With no zone, POSIX removes TZ while Windows sets it empty. tzset then makes the C time
// functions reread it.
void SetTimeZone(const std::optional<std::string>& zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone ? zone->c_str() : "");
  _tzset();
#else
  if (zone)
    ::setenv("TZ", zone->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
#endif
}

}  // namespace

// The old TZ is saved so the destructor restores it. If TZ was unset, old_ stays empty and
// restoring unsets it again.
ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  SetTimeZone(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
  SetTimeZone(old_);
}

// Collects only the command's standard output. Returns -1 when the pipe can't be opened, and on
// POSIX also when the command did not exit normally, for example when a signal killed it.
int RunCommand(std::string command, std::string& output) {
  output.clear();
#ifdef _WIN32
  // cmd.exe runs the command: its null device is NUL.
  for (std::size_t at = 0; (at = command.find("/dev/null", at)) != std::string::npos;)
    command.replace(at, 9, "NUL");
#endif
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
#ifdef _WIN32
  return status;  // the command's exit code
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// The first character is skipped as the leading slash, and empty components are skipped. Each
// component is tried as is, then with its first character replaced by '_'. A byte of 0x80 or more
// counts as a two-byte character, so both bytes are replaced: for "/d/:x", "d/_x" is tried when
// "d/:x" is missing. The result is the relative path found, or nullopt at the first component
// matching neither way.
std::optional<std::string> FindPath(const std::string& manifestPath,
                                    const std::function<bool(const std::string&)>& exists) {
  std::string at;
  for (std::size_t from = 1; from <= manifestPath.size();) {
    std::size_t end = manifestPath.find('/', from);
    if (end == std::string::npos) end = manifestPath.size();
    const std::string part = manifestPath.substr(from, end - from);
    from = end + 1;
    if (part.empty()) continue;
    const std::string prefix = at.empty() ? "" : at + "/";
    if (exists(prefix + part)) {
      at = prefix + part;
      continue;
    }
    std::string mangled = part;
    const std::size_t first = static_cast<unsigned char>(mangled[0]) < 0x80 ? 1 : 2;
    mangled.replace(0, first, "_");
    if (!exists(prefix + mangled)) return std::nullopt;
    at = prefix + mangled;
  }
  return at;
}

// Resolves the manifest path under dest, so a file saved with a replaced leading character is
// still found.
std::optional<std::filesystem::path> FindSaved(const std::filesystem::path& dest,
                                               const std::string& manifestPath) {
  const auto found = FindPath(manifestPath, [&](const std::string& p) {
    return std::filesystem::exists(dest / Utf8Path(p));
  });
  if (!found) return std::nullopt;
  return dest / Utf8Path(*found);
}

// Every character that is not a letter or digit becomes '_': "a-b.img" gives "a_b_img".
std::string TestName(std::string text) {
  for (char& ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

// On POSIX the text is single-quoted, and each embedded quote becomes '\'' (close, escaped quote,
// reopen): it's gives 'it'\''s'.
std::string ShellQuote(const std::string& text) {
#ifdef _WIN32
  // cmd.exe passes double quotes on to the program, whose argument parsing takes a backslash
  // before the closing quote as an escape: those are doubled.
  std::string out = "\"" + text;
  for (auto at = text.rbegin(); at != text.rend() && *at == '\\'; ++at) out += '\\';
  return out + "\"";
#else
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

}  // namespace orvanta::test
