#include "platform/CommandLine.h"

namespace orvanta::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace orvanta::platform
