#pragma once
#include <string>
#include <string_view>

namespace orvanta {

// A path-component form of a name read from a medium, so that it cannot lead outside the folder
// it is put in nor be refused by the destination: never "/", NUL, control characters, "." or
// "..", and at most 255 bytes (Linux) or 255 UTF-16 characters (Windows). Windows builds also
// replace <>:"\|?* and trailing dots and blanks with '_' and put '_' before a device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension), which Windows would not create
// as a file.
std::string SafeName(std::u16string_view name);

// `name` cut to at most `bytes` bytes of UTF-8 without splitting a character.
std::string CutUtf8(std::string name, std::size_t bytes);

}  // namespace orvanta
