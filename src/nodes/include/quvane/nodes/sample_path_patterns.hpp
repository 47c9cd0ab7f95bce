#pragma once

#include <boost/regex_fwd.hpp>

namespace quvane {

/// Patterns of the sample streams, compiled once per process (case-insensitive, matched against
/// a whole path).
struct SamplePathPatterns {
  const boost::regex& demods;
  const boost::regex& auxins;
  const boost::regex& imps;
  const boost::regex& cnts;
  const boost::regex& triggers;
  const boost::regex& pidStreams;
  const boost::regex& boxcars;
};

const SamplePathPatterns& samplePathPatterns();

}  // namespace quvane
