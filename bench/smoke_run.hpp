// The test suite runs every benchmark once, briefly, with QUVANE_BENCH_SMOKE set: sizes and
// durations shrink so that the code keeps working without costing CI time.
#pragma once

#include <cstdlib>

namespace quvane::bench {

inline bool smokeRun() { return std::getenv("QUVANE_BENCH_SMOKE") != nullptr; }

}  // namespace quvane::bench
