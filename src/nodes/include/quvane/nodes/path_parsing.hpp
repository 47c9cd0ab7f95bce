#pragma once

// Parsing of signal paths (/dev12/demods/0/sample.r.avg), of the index at one level of a node path
// and of a path's device.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quvane {

/// A node path with the signal of its samples and the operations to apply, joined by dots.
struct PathSignalPair {
  /// The path is the first dot-separated part of the text.
  explicit PathSignalPair(const std::string& text);
  /// The path as given; the whole text is signal and operations.
  PathSignalPair(std::string nodePath, const std::string& signalAndOperations);

  /// Fills `signal`, `signalText` and `operations` (and `path` when `textHasPath`) from the text.
  /// Operation words ("avg", "fft", "std", "pwr", "replace", "sd", "comp") cannot be a signal, except
  /// after a path that begins with "/local" in any case.
  void parse(const std::string& text, bool textHasPath);

  /// The path, "." and the signal; the path alone when there is no signal.
  std::string toString() const;

  std::string path;
  /// Empty when the text names none.
  std::string signal;
  /// Everything after the path: the signal and the operations joined by ".".
  std::string signalText;
  /// Empty at construction; for the modules that use the pair.
  std::array<std::string, 2> moduleTexts;
  std::deque<std::string> operations;
  /// 1, 0 and 0 at construction; for the modules that use the pair.
  std::array<int64_t, 3> moduleNumbers{1, 0, 0};
};

/// The number at `level` of the path (level 0 is its first non-empty part). Raises QVAPIException when
/// the level has no part or the part is not all decimal digits, and boost::bad_lexical_cast when the
/// number does not fit 64 bits.
uint64_t extractIndexFromPathLevel(const std::string& path, uint64_t level);

/// The first part of the path that is "dev" (any case) followed by a decimal digit and more, in lower
/// case; empty when there is none.
std::string extractDeviceFromPath(const std::string& path);
/// The same part of the path as received, not lower-cased; empty when there is none.
std::string_view deviceSegmentOfPath(std::string_view path);

}  // namespace quvane
