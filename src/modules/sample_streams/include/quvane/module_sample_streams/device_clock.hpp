#pragma once

// The device clock of a module that buffers polled node data: the newest device timestamp seen,
// which cuts rows and frames and stamps the values that come without a timestamp of their own.

#include <cstdint>

namespace quvane {

class QvNode;

namespace sample_streams {

/// The rule for a node that just received data: values without timestamps take `clock` as their
/// time; a timestamped node moves `clock` to its newest timestamp, on the oldest device family (1)
/// only for demodulator and impedance samples, whose clock is the device's.
void advanceDeviceClock(QvNode& node, uint64_t& clock, uint32_t deviceFamily);

}  // namespace sample_streams
}  // namespace quvane
