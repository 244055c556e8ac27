#include "base/FileNames.h"

#include <array>

#include "base/Text.h"

namespace orvanta {
namespace {

constexpr std::size_t kMaxNameUnits = 255;

#ifdef _WIN32
bool IsDeviceName(std::u16string_view name) {
  const std::u16string_view stem = name.substr(0, name.find(u'.'));
  std::u16string upper;
  for (char16_t c : stem) upper += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Windows also ignores blanks before the extension ("CON .txt").
  while (!upper.empty() && upper.back() == u' ') upper.pop_back();
  static constexpr std::array<std::u16string_view, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (auto device : kPlain)
    if (upper == device) return true;
  return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) &&
         upper[3] >= u'1' && upper[3] <= u'9';
}
#endif

bool Refused(char16_t c) {
  if (c == u'/' || c < 0x20 || c == 0x7F) return true;
#ifdef _WIN32
  if (std::u16string_view(u"<>:\"\\|?*").find(c) != std::u16string_view::npos) return true;
#endif
  return false;
}

}  // namespace

std::string CutUtf8(std::string name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::string SafeName(std::u16string_view name) {
  std::u16string cleaned;
  cleaned.reserve(name.size() + 1);
  for (char16_t c : name) cleaned += Refused(c) ? u'_' : c;
#ifdef _WIN32
  // Windows drops trailing dots and blanks from a name it creates: keep them visible instead.
  for (auto it = cleaned.rbegin(); it != cleaned.rend() && (*it == u'.' || *it == u' '); ++it)
    *it = u'_';
  if (IsDeviceName(cleaned)) cleaned.insert(cleaned.begin(), u'_');
  if (cleaned.size() > kMaxNameUnits) {
    std::size_t cut = kMaxNameUnits;
    if (cleaned[cut - 1] >= 0xD800 && cleaned[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
    cleaned.resize(cut);
  }
  std::string out = ToUtf8(cleaned);
  if (out.empty()) out = "_";
  return out;
#else
  std::string out = ToUtf8(cleaned);
  if (out.empty() || out == "." || out == "..") out = std::string(out.size() + 1, '_');
  return CutUtf8(std::move(out), kMaxNameUnits);
#endif
}

}  // namespace orvanta
