#include "quvane/session/brixo_read_exclusions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quvane {

bool isExcludedFromBrixoRead(const std::string& path) noexcept {
  static constexpr std::array<std::string_view, 5> kExcluded{
      "scopes/0/wave", "status/echowrite", "cpus/0/output", "/qv/trees", "/qv/mds/groups/0/keepalive",
  };
  return std::any_of(kExcluded.begin(), kExcluded.end(),
                     [&](std::string_view text) { return path.find(text) != std::string::npos; });
}

void removeBrixoReadExclusions(std::vector<std::string>& paths) {
  paths.erase(std::remove_if(paths.begin(), paths.end(),
                             [](const std::string& p) { return isExcludedFromBrixoRead(p); }),
              paths.end());
}

}  // namespace quvane
