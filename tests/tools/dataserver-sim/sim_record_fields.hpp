#pragma once

// The fields of the sample records the simulator streams, as tuples, so that a test compares
// received samples with the generator's exactly (the server computes them with the same
// functions) and a failure prints both.

#include <tuple>

#include "quvane/nodes/sample_records.hpp"

namespace quvane::test {

inline auto fields(const CoreDemodSample& s) {
  return std::tuple(s.timestamp, s.x, s.y, s.frequency, s.phase, s.bits, s.trigger, s.auxin0, s.auxin1);
}
inline auto fields(const CoreAuxInSample& s) { return std::tuple(s.timestamp, s.ch0, s.ch1); }
inline auto fields(const CoreDioSample& s) { return std::tuple(s.timestamp, s.bits); }
inline auto fields(const CoreImpedanceSample& s) {
  return std::tuple(s.timestamp, s.realz, s.imagz, s.frequency, s.phase, s.flags, s.trigger, s.param0, s.param1,
                    s.drive, s.bias);
}
inline auto fields(const CoreCounterSample& s) { return std::tuple(s.timestamp, s.counter, s.trigger); }
inline auto fields(const CoreTriggerSample& s) {
  return std::tuple(s.timestamp, s.sampletick, s.trigger, s.missedtrigger, s.awgtrigger, s.dio, s.sequenceindex);
}

}  // namespace quvane::test
