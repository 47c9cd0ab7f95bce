#pragma once

// A stretch of sequencer time in clock cycles together with how sure the timing analysis is
// of it: waits for the prefetch unit are estimates and waits for external triggers have no
// upper bound, so a bare cycle count would claim more than is known.

#include <cstdint>
#include <optional>
#include <string>

namespace quvane::kadrel {

/// The kinds of a Delay. Kept as plain integers in Delay: reports may carry other values,
/// which then have no text.
enum DelayKind : int32_t {
  delayExact = 0,    ///< exactly min cycles
  delayRange = 1,    ///< between min and max cycles
  delayAbout = 2,    ///< about min cycles
  delayAtLeast = 3,  ///< at least min cycles
};

struct Delay {
  int64_t min = 0;
  int64_t max = 0;
  int32_t kind = delayExact;

  bool operator==(const Delay&) const = default;
};

/// x is the delay accumulated so far, y the one that follows it. A kind outside 0 to 3 in a
/// mixed pair is logged at debug severity and gives the zero exact delay.
Delay operator+(const Delay& x, const Delay& y);

/// A number of cycles as time: "999 ps" and below as integer picoseconds, above that with
/// three significant digits in ns, us, ms or s.
std::string formatCycles(int64_t cycles, int32_t cyclePicoseconds);

/// The report text of a delay ("t", "t..t", "~t", ">=t"); no text for a kind outside 0 to 3.
std::optional<std::string> delayText(int64_t min, int64_t max, int64_t kind, int32_t cyclePicoseconds);

}  // namespace quvane::kadrel
