#pragma once

// The simulated data server's Cap'n Proto side, on a port of its own and a thread of its own
// (127.0.0.1 only). Each connection gets the 256-byte session hello and then two-party RPC whose
// bootstrap capability serves Session and Orchestrator over the same simulated instruments and
// node tree as the binary side (see data_server_sim.hpp). It records every call as it arrived,
// keeps the streaming handles of subscriptions and streams values on command, and injects the
// faults below. As an orchestrator it answers from a table of other simulated data servers.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quvane::sim {

/// How the hello of the next connections goes wrong.
enum class CapnpHelloFault : int {
  none = 0,
  split = 1,      // the 256 bytes in three writes with pauses between them
  truncated = 2,  // 255 bytes, then the connection is closed
};

/// How the next value the server builds (in a getValues reply or a streamed batch) or the next
/// listing or getValues reply breaks the schema, once.
enum class CapnpValueFault : int {
  none = 0,
  unknownValueAlternative = 1,  // the Value's discriminant is 5
  shortDataSection = 2,         // the Value has one data word, no discriminant
  unknownElementType = 3,       // a vector whose element type is 9
  nullResultList = 4,           // the next listNodes, listNodesJson or getValues reply has no list
  pathTooLong = 5,              // the value's path is longer than an event's 255 bytes
  damagedPath = 6,              // the next streamed batch names a path with a bit flipped (/der2345/...)
  repeatedBatch = 7,            // the next streamed batch is followed by its own records again
};

/// One call as the server received it.
struct RecordedCapnpCall {
  /// Connections are numbered from 1 in the order they were accepted.
  uint64_t connection = 0;
  uint64_t interfaceId = 0;
  uint16_t methodId = 0;
  /// The method's name in the schema; empty for an ordinal the schema does not have.
  std::string method;
  /// The 16 bytes of the client identity; empty for calls that carry none.
  std::string client;
  /// Listings: the flags; getKernelInfo: the interface code.
  uint32_t flags = 0;
  /// getKernelInfo: the Boolean beside the interface code.
  bool interfaceFlag = false;
  /// The path, paths or device serial of the call.
  std::vector<std::string> paths;
  /// setValue: the mode, the Value's discriminant and its vector's element type (else -1).
  int mode = -1;
  int valueTag = -1;
  int elementType = -1;
  /// setValue of an integer, double or string: its value as text, as in RecordedRequest::value;
  /// empty for other values.
  std::string value;
  /// setValue of a vector: its data bytes.
  std::size_t dataBytes = 0;
  /// subscribe: whether the request carried a streaming handle.
  bool hasHandle = false;
};

/// How the orchestrator's answer about one device (or about its own kernel) goes wrong.
enum class OrchestratorFault : int {
  none = 0,
  error = 1,                // an error answer
  nullResult = 2,           // the result pointer is left null
  shortUid = 3,             // the kernel's uid has 15 bytes
  unknownWireProtocol = 4,  // the kernel's wire protocol is 7
};

/// One row of the orchestrator's table: where the data server (kernel) that holds a device listens.
struct SimKernel {
  /// A device serial in any case ("dev2345"), or "self" for the orchestrator's own kernel.
  std::string serial;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  /// 0: the binary message protocol, 1: Cap'n Proto.
  uint16_t wireProtocol = 1;
  /// Rows with the same uid name one data server; all zero: made from host and port.
  std::array<uint8_t, 16> uid{};
  OrchestratorFault fault = OrchestratorFault::none;
};

/// The uid a row gets when it names none: the same for the same host and port.
std::array<uint8_t, 16> kernelUidOf(const std::string& host, uint16_t port);

struct CapnpSimOptions {
  /// 0 picks a free port.
  uint16_t port = 0;
  CapnpHelloFault hello = CapnpHelloFault::none;
  /// A subscription of a streaming node (demodulator samples and the like) streams at once and as
  /// fast as the client takes the data, with device time running free (for throughput
  /// measurements).
  bool unpaced = false;
  /// Records per streamed value when unpaced.
  uint32_t unpacedRecordsPerValue = 16384;
  /// A subscription of a streaming node streams at the node's rate in real time, as the binary
  /// side does (the program's default); otherwise, unless unpaced, only on command.
  bool paced = false;
  /// Device time runs this many times as fast as real time (see SimOptions::timeScale).
  double timeScale = 1.0;
  /// When set, the server holds only these of its instruments (lower-case names such as
  /// "dev2345"), besides its own /qv/ nodes; an empty set makes a pure orchestrator.
  std::optional<std::set<std::string>> devices;
  /// Connections open with the orchestrator hello instead of the session hello.
  bool orchestratorHello = false;
  /// getKernelInfo and getSelfKernelInfo answer from these rows first (see setKernels).
  std::vector<SimKernel> kernels;
  /// Called on the server thread with every call as it is recorded (a program prints them).
  std::function<void(const RecordedCapnpCall&)> onCall;
};

class CapnpServerSim {
 public:
  explicit CapnpServerSim(CapnpSimOptions options = {});
  /// Stops the server.
  ~CapnpServerSim();
  CapnpServerSim(const CapnpServerSim&) = delete;
  CapnpServerSim& operator=(const CapnpServerSim&) = delete;

  /// Listens and serves on a thread of its own; std::system_error when the port cannot be bound.
  void start();
  /// Closes every connection and the listening socket and joins the thread.
  void stop();
  uint16_t port() const;
  /// The kernel identity that getSelfKernelInfo and getKernelInfo report for this server itself.
  std::array<uint8_t, 16> uid() const;
  /// Replaces the orchestrator's table. A device without a row is answered from the server's own
  /// devices (itself as their kernel, else an error); without a "self" row the server is its own
  /// kernel.
  void setKernels(std::vector<SimKernel> kernels);
  /// The server names this port as its own kernel's (a relay in front of it; 0: its own port).
  void announceOwnKernelAt(uint16_t port);

  std::vector<RecordedCapnpCall> calls() const;
  void clearCalls();
  uint64_t connectionCount() const;

  void setHelloFault(CapnpHelloFault fault);
  void injectValueFault(CapnpValueFault fault);
  /// getValues and setValue of this (lower-case, concrete) path answer with this error.
  void setPathError(const std::string& path, uint32_t code, const std::string& message);
  /// Answers wait this long.
  void setReplyDelay(std::chrono::milliseconds delay);
  /// While held, calls are recorded but not answered; releasing answers them.
  void holdReplies(bool hold);
  /// A disconnectDevice call closes its connection instead of answering.
  void dropConnectionOnDisconnectDevice(bool drop);
  /// Closes every open connection now.
  void dropConnections();
  /// The device's clock stands still at `ticks` from now on (sync answers and streamed values
  /// then carry known timestamps); false for a device the server does not hold.
  bool freezeDeviceTime(const std::string& device, uint64_t ticks);

  /// Sends `count` values of the node at `path` to every subscription of it, `perBatch` values per
  /// sendValues call, with consecutive timestamps from `firstTimestamp` (0: the device's time now),
  /// `sampleStep` apart, and waits for each batch's answer. A value of samples holds one record at
  /// its timestamp. Returns the number of batches the clients took.
  std::size_t streamValues(const std::string& path, uint32_t count, uint32_t perBatch = 1,
                           uint64_t firstTimestamp = 0);
  /// Ticks between two streamed values of the node at `path`: its samples' step, else 1.
  uint64_t sampleStep(const std::string& path) const;
  /// The concrete paths with live subscriptions, over all connections, sorted (repeats kept).
  std::vector<std::string> subscriptions() const;
  /// The descriptions with which clients refused batches, in order.
  std::vector<std::string> refusals() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane::sim
