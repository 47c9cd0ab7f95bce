#pragma once

// A simulated data server for tests and the demo. It speaks the binary message protocol
// (docs/binmsg-protocol.md) on 127.0.0.1 only, holds two simulated instruments and the server's
// own /qv/ nodes, streams samples with device timestamps, records every request it gets and can
// inject faults on command.
//
// Instruments:
// - dev2345, a lock-in amplifier of type DORNIKLI (options MF and PID), clock 60 MHz: four
//   demodulators, two oscillators, signal inputs and outputs, auxiliary inputs and outputs, DIO,
//   one scope, a real-time processor whose program is the byte node cpus/0/program, and what a
//   settings load switches off first (sigouts/0/autorange, extrefs/0/enable, pids/0/enable,
//   plls/0/enable) beside a double vector setting calibration/0/gains.
// - dev2346, a second lock-in amplifier like dev2345, held only when SimOptions::devices names it.
// - dev12000, a multiband lock-in amplifier of type FENVIKLI, held only when the options name it:
//   oscillators, synthesizers, RF paths, demodulators streaming type-72 vectors (Cap'n Proto side)
//   and the resonator of /qv/sim/resonator/* as device under test (src/fenvik_lockin.hpp).
// - dev8047, a signal generator of type FENVIKSG4 (option AWG), clock 2 GHz: AWG cores with
//   sequencer, ELF and waveform nodes, eight oscillators, four signal outputs.
//
// Streamed values (device time t in ticks, T = t / clockbase seconds), each computed by the
// functions of quvane/dataserver_sim/signals.hpp from the device's settings and the test signal
// of the nodes /qv/sim/signal/* (pulses, a step, a tone, trigger and DIO bits; all zero by
// default, which leaves every stream as described here):
// - /devN/demods/d/sample at the rate of demods/d/rate (rounded to clockbase / k ticks), while
//   demods/d/enable is 1; timestamps are multiples of k. With f = oscs/<oscselect>/freq times
//   demods/d/harmonic, phi = 2 pi frac(f T) + phaseshift (degrees), R = sigouts/0/amplitudes/d:
//   x = R cos phi, y = R sin phi, frequency f, phase phi wrapped to (-pi, pi], dio =
//   dios/0/output, trigger 0, auxin0 and auxin1 = auxouts/0/offset and auxouts/1/offset.
// - /devN/auxins/0/sample at auxins/0/rate: ch0 = auxouts/0/offset, ch1 = auxouts/1/offset.
// - /devN/dios/0/input at dios/0/rate: bits = dios/0/output.
// - /devN/imps/0/sample, /devN/cnts/0/sample and /devN/triggers/streams/0/sample at the rates of
//   imps/0/rate, cnts/0/rate and triggers/streams/0/rate: a fixed impedance (or the reference
//   standard connected through /qv/sim/impedance/*, quvane/dataserver_sim/impedance_analyser.hpp),
//   the count of the test signal's pulses, and its trigger bits.
// - /devN/scopes/0/wave every 100 ms while scopes/0/enable is 1: one shot of scopes/0/length
//   int16 samples 16383 sin(2 pi oscs/0/freq T), spaced 2^scopes/0/time / clockbase.
// - With a resonator set through /qv/sim/resonator/* (quvane/dataserver_sim/device_under_test.hpp),
//   the demodulator samples measure it instead: they settle after each oscillator change as the
//   demodulator's filter order and time constant dictate.
//
// Faults, through this API or by writing the control nodes /qv/sim/faults/replydelay (ms),
// /qv/sim/faults/drop (1: close every connection after the reply), /qv/sim/faults/losesamples
// (count) and /qv/sim/faults/malformed (a MalformedKind value). Through this API only: replies held
// back while poll data goes on, streams paused, and a flood of poll data faster than any client
// reads it.
//
// Synchronisation points for tests, instead of sleeping: waits for a recorded request, for an
// amount of poll data written, for a number of open connections; holding replies and pausing
// streams decide what a client receives while it waits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quvane/foundation/version.hpp"

namespace quvane::sim {

struct SimOptions {
  /// 0 picks a free port.
  uint16_t port = 0;
  /// The hello announces a server of the older BRIXO kind.
  bool brixo = false;
  /// The version the hello announces.
  Version version = Version::current();
  /// What /qv/about/revision reports; 0 for the revision of `version`.
  uint32_t revision = 0;
  /// When not empty, sent instead of the hello block, as it is.
  std::string helloOverride;
  /// Streams as fast as the connection takes the data, with device time running free, instead of
  /// at the nodes' rates in real time (for throughput measurements).
  bool unpaced = false;
  /// Period of the real-time stream generation.
  std::chrono::milliseconds streamInterval{10};
  /// Device time runs this many times as fast as real time, streams included, so that tests of
  /// measurements that wait out device time (settling, averaging) end sooner.
  double timeScale = 1.0;
  /// When set, the server holds only these of its instruments (lower-case names such as
  /// "dev2345"), besides its own /qv/ nodes; otherwise dev2345 and dev8047.
  std::optional<std::set<std::string>> devices;
};

/// One request as the server received it.
struct RecordedRequest {
  /// Connections are numbered from 1 in the order they were accepted.
  uint64_t connection = 0;
  uint16_t code = 0;
  uint16_t reference = 0;
  /// The request's path, path list or device serial as sent; empty for requests without one.
  std::string argument;
  /// The set mode of a set request, else -1.
  int mode = -1;
  /// The value of a decodable double, integer or string set as text (doubles with 17 significant
  /// digits), so that tests follow the settings in order; empty for other requests.
  std::string value;
};

/// Whether a request code is one of the set requests (double, integer, complex, bytes, string,
/// vector), whatever their mode.
bool isSetRequestCode(uint16_t code);

/// The names of every instrument the server can hold (see SimOptions::devices), and of those it
/// holds when no list is given.
std::vector<std::string> servableDevices();
std::vector<std::string> defaultDevices();

/// Ways the server can break the protocol once.
enum class MalformedKind : int {
  none = 0,
  truncatedReply = 1,   // the next reply lacks its last payload byte
  wrongReplyCode = 2,   // the next reply carries another message code
  oversizedFrame = 3,   // the next reply's header announces 4 GiB; the connection is then closed
  badRecordCount = 4,   // the next poll data frame's count does not match its data
  unknownValueType = 5, // the next poll data frame has a value type the protocol does not know
  pathTooLong = 6,      // the next poll data frame's path has 300 characters
  damagedPath = 7,      // the next poll data frame's path has a bit flipped (/DER2345/...)
  repeatedFrame = 8,    // the next poll data frame is sent twice
};

class DataServerSim {
 public:
  explicit DataServerSim(SimOptions options = {});
  /// Stops the server.
  ~DataServerSim();

  DataServerSim(const DataServerSim&) = delete;
  DataServerSim& operator=(const DataServerSim&) = delete;

  /// Listens on 127.0.0.1 and serves on a thread of its own. Raises std::system_error when the
  /// port cannot be bound.
  void start();
  /// Closes every connection and the listening socket and joins the thread.
  void stop();
  /// The port listened on (the chosen one when the options asked for 0).
  uint16_t port() const;

  /// The content of a text, byte or vector node as it stands (an uploaded image, for example).
  std::string nodeBytes(const std::string& path) const;
  /// Every request received so far, in order.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  /// Connections accepted so far.
  uint64_t connectionCount() const;

  /// Replies (and the handling of the requests after them) wait this long.
  void setReplyDelay(std::chrono::milliseconds delay);
  /// Closes every open connection now.
  void dropConnections();
  /// The next request of any connection is answered by closing its connection.
  void dropConnectionOnNextRequest();
  /// The next batch of every stream leaves out `count` samples: a gap in its timestamps.
  void loseSamples(uint32_t count);
  /// The next frame of the kind breaks the protocol as described.
  void sendMalformed(MalformedKind kind);

  /// Replies, ERROR replies included, are kept back from now on while everything else goes on;
  /// `releaseReplies` sends the kept ones in order.
  void holdReplies();
  void releaseReplies();
  /// The streams send nothing from now on; after `resumeStreams` they go on where they stopped,
  /// without a gap.
  void pauseStreams();
  void resumeStreams();
  /// Every connection gets poll data frames of one timed double each, of the path /qv/sim/flood
  /// (timestamps 1 to 65536, over and over), as fast as it takes them, until `stopFlood`.
  void startFlood();
  void stopFlood();

  /// Bytes of POLL_DATA frames written to the connections so far.
  uint64_t pollDataBytesWritten() const;
  /// Wait until a request of the code is recorded (since the last `clearRequests`), until
  /// `bytes` of poll data have been written in all, or until `count` connections are open; each
  /// answers whether that came about before `limit` passed.
  bool waitForRequest(uint16_t code, std::chrono::milliseconds limit) const;
  bool waitForPollDataBytes(uint64_t bytes, std::chrono::milliseconds limit) const;
  bool waitForOpenConnections(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane::sim
