#pragma once

// The path patterns of the sample streams.

#include "quvane/foundation/compiled_regex.hpp"

namespace quvane {

/// Patterns of the sample streams, compiled once per process (case-insensitive, matched against
/// a whole path).
struct SamplePathPatterns {
  const CompiledRegex& demods;
  const CompiledRegex& auxins;
  const CompiledRegex& imps;
  const CompiledRegex& cnts;
  const CompiledRegex& triggers;
  const CompiledRegex& pidStreams;
  const CompiledRegex& boxcars;
};

const SamplePathPatterns& samplePathPatterns();

}  // namespace quvane
