#pragma once
#include <string>

namespace orvanta::cli {

struct PartitionsOptions {
  std::string source;
  std::string search;  // standard, advanced or cylinder
  bool json = false;
};
int RunPartitions(const PartitionsOptions& options);

}  // namespace orvanta::cli
