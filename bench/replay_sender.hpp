// A binary message peer for benchmarks that only replays: it answers the few requests a polling
// client or a module makes (CONNECT, SUBSCRIBE, UNSUBSCRIBE, LIST_NODES, GET_DOUBLE, GET_INTEGER,
// GET_BYTES, ECHO_DEVICE) and, once a sample path is subscribed, writes pre-encoded POLL_DATA frames
// of demodulator samples from memory as fast as the socket takes them; other subscribed paths stay
// quiet. The simulated data server is
// the functional peer; this one exists so that the client, not the server, is what a poll
// benchmark measures.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quvane::bench {

/// The fastest demodulator rate of the simulated devices, samples per second: 60 MHz, 32 ticks per
/// sample.
inline constexpr double kDeviceSamplesPerSecond = 60e6 / 32;

class ReplaySender {
 public:
  /// Streams `samplesPerFrame` samples per frame of each subscribed sample path, in turn,
  /// `ticksPerSample` device ticks apart (at 60 MHz, 32 is the simulated devices' fastest
  /// demodulator rate): as fast as the socket takes them, or with `samplesPerSecond` above 0 at
  /// that rate per path, as a device streams. A paced stream makes up for a client that stopped
  /// reading for at most `maxBacklogSeconds` of it.
  explicit ReplaySender(uint32_t samplesPerFrame = 16384, uint64_t ticksPerSample = 32, double samplesPerSecond = 0,
                        double maxBacklogSeconds = std::numeric_limits<double>::infinity());
  ~ReplaySender();
  ReplaySender(const ReplaySender&) = delete;
  ReplaySender& operator=(const ReplaySender&) = delete;

  uint16_t port() const noexcept;
  /// The path of the demodulator sample node `index` ("/dev2345/demods/<index>/sample").
  static std::string samplePath(size_t index);
  /// CPU seconds that the sender's own threads have used: a benchmark takes them off the process's
  /// to tell the client's CPU per sample.
  double cpuSeconds() const;
  /// Samples written to the sockets of all clients so far.
  uint64_t samplesSent() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quvane::bench
