#pragma once
// The program's arguments as UTF-8, the encoding every path and name in the engine uses.
#include <string>
#include <vector>

namespace orvanta::platform {

// On Linux the arguments as given; on Windows the wide command line converted, since `argv` is
// in the console's code page there and would mangle a folder such as "D:\Récupéré".
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace orvanta::platform
