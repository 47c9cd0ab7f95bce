#pragma once

// A stand-in for the client session, for the settings loader's fuzz target: it answers the
// device's type, options and listing from what the target puts here, and counts the writes.

#include <cstddef>
#include <string>
#include <vector>

namespace quvane::fuzz {

struct StubDevice {
  std::string type;
  std::string options;
  std::vector<std::string> listing;
  std::size_t writes = 0;
};

/// What every stub session answers; one target runs one input at a time.
StubDevice& stubDevice();

}  // namespace quvane::fuzz
