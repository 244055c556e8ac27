#pragma once
#include <string>

#include "cli/Results.h"

namespace orvanta::cli {

struct BasicOptions {
  std::string source;
  SourceSelection selection;
  bool json = false;
  std::string save;
  std::string onConflict = "rename";
  bool skipOverwritten = false;  // leave out deleted files whose first or every cluster is in use
  bool carveRest = false;        // carve what no found file claims into "Carved Files"
  std::string logOut;            // keep the results in this scanning log
};
int RunBasic(const BasicOptions& options);

}  // namespace orvanta::cli
