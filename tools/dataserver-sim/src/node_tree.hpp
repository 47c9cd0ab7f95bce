#pragma once

// The simulated instruments' node tree: values, the rules of their writes, listings, and the
// records of current and streamed values.

#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fenvik_lockin.hpp"
#include "quvane/dataserver_sim/signals.hpp"

namespace quvane::sim {

/// A request the server refuses: answered with ERROR carrying the code and the text.
struct SimError {
  uint32_t code;
  std::string text;
};

enum class NodeKind {
  doubleValue,
  integerValue,
  complexValue,
  stringValue,
  bytesValue,
  vectorValue,
  demodSample,
  auxSample,
  dioSample,
  scopeWave,
  impedanceSample,
  counterSample,
  triggerSample,
  fenvikDemodVector,  // type-72 vectors of complex samples (fenvik_lockin.hpp)
  pidError,
};

struct Device {
  std::string name;  // "dev2345", or "qv" for the server's own nodes
  std::string type;
  std::string options;
  double clockbase = 60e6;
  /// False once the server was told to hold only other devices (see NodeTree::serveOnly).
  bool served = true;
  /// Device time stands still here when set (tests that need exact sync timestamps).
  std::optional<uint64_t> frozenTicks;
};

struct Node {
  NodeKind kind = NodeKind::doubleValue;
  bool writable = false;
  const Device* device = nullptr;
  double number = 0;
  int64_t integer = 0;
  std::complex<double> complex;
  std::string text;  // string, bytes and vector contents
  uint8_t elementType = 0;
  int64_t minimum = INT64_MIN;
  int64_t maximum = INT64_MAX;
  bool rate = false;  // a double that takes the nearest rate clockbase / k
  int index = 0;      // the unit's index for sample nodes
  uint32_t blockBytes = 0;  // a vector's value goes out in blocks of at most this many bytes (0: whole)
  std::string unit;
  std::string description;
};

/// A value as an event of the protocol.
struct EncodedEvent {
  uint32_t valueType = 0;
  uint32_t count = 0;
  std::string path;
  std::vector<uint8_t> data;
};

/// What a streaming node sends: its records' type and size (0 for whole waves) and the ticks
/// between two records (0 while the node does not stream).
struct StreamInfo {
  uint32_t valueType = 0;
  std::size_t recordSize = 0;
  uint64_t step = 0;
  const Device* device = nullptr;
  /// Vector streams: the element type and the extra header word of their vectors.
  uint8_t elementType = 0;
  uint32_t extraHeader = 0;
};

class NodeTree {
 public:
  NodeTree();

  /// The node at a lower-case path, or null.
  Node* find(const std::string& path);
  const Node* find(const std::string& path) const;
  /// Like `find`, raising SimError 0x4003 for an unknown path.
  Node& at(const std::string& path);
  const Node& at(const std::string& path) const;

  const std::vector<Device>& devices() const noexcept { return devices_; }
  /// A served device by lower-case name, or null.
  const Device* findDevice(std::string_view name) const;
  /// The served instruments (not "qv"), in the order of `devices`.
  std::vector<const Device*> instruments() const;
  /// Keeps the server's own nodes and those of the named instruments only, so that several
  /// simulated servers can hold different devices (as data servers behind an orchestrator do).
  void serveOnly(const std::set<std::string>& names);
  /// Stops the served device's clock at `ticks`; false for a device it does not serve.
  bool freezeTime(std::string_view name, uint64_t ticks);
  /// The device's time in ticks of its clock.
  uint64_t now(const Device& device) const;
  /// Device time runs `scale` times as fast as the steady clock (see SimOptions::timeScale).
  void setTimeScale(double scale) { timeScale_ = scale; }
  /// Scope shots go out as scope vectors (type 71, one per shot) instead of scope records: the
  /// form in which a Cap'n Proto data server sends them.
  void sendScopeShotsAsVectors() { scopeVectors_ = true; }
  const Device& serverDevice() const noexcept { return devices_.front(); }

  /// The lower-case paths selected by comma-separated expressions and the listing flags (bit 0
  /// recursive, 2 leaves only and so recursive too, 3 settings only, 4 streaming only, 5 subscribed
  /// only).
  std::vector<std::string> list(std::string_view expressions, uint32_t flags,
                                const std::set<std::string>& subscribed) const;
  std::string listJson(std::string_view expressions, uint32_t flags, const std::set<std::string>& subscribed) const;

  /// The node's current value as an event.
  EncodedEvent currentValue(const std::string& path) const;
  /// The same as the events that carry it: one, or a vector's blocks in order.
  std::vector<EncodedEvent> currentValues(const std::string& path) const;  // impedance_nodes.cpp
  /// The current sample of a demodulator, auxiliary-input or DIO node as its record.
  std::vector<uint8_t> currentSample(const std::string& path, uint16_t sampleType) const;

  double getDouble(const std::string& path) const;
  int64_t getInteger(const std::string& path) const;
  std::complex<double> getComplex(const std::string& path) const;
  std::string getBytes(const std::string& path) const;

  /// Each write follows the node's rules and returns the value the node took.
  double setDouble(const std::string& path, double value);
  int64_t setInteger(const std::string& path, int64_t value);
  std::complex<double> setComplex(const std::string& path, std::complex<double> value);
  void setBytes(const std::string& path, std::string_view value);
  /// A byte-array or text node also takes a vector of uint8 elements, as its bytes.
  void setVector(const std::string& path, uint8_t elementType, uint64_t count, std::span<const uint8_t> bytes);
  /// Bytes, which a vector node takes as uint8 elements (a Cap'n Proto client's bytes are those).
  void setBytesOrElements(const std::string& path, std::span<const uint8_t> bytes);

  bool isStreaming(const std::string& path) const;
  /// A client's API level decides the scope records it gets: from level 5 on they carry the
  /// segment count (value type 36), below it they are the plain record (value type 35).
  std::optional<StreamInfo> streamInfo(const std::string& path, uint32_t apiLevel = kNewestApiLevel) const;
  /// Appends `count` records of a streaming node with timestamps first, first + step, ...
  void appendRecords(const std::string& path, uint64_t first, uint64_t step, uint32_t count, uint32_t& sequence,
                     std::vector<uint8_t>& out, uint32_t apiLevel = kNewestApiLevel) const;
  static constexpr uint32_t kNewestApiLevel = 6;

 private:
  Node& add(const std::string& path, Node node);
  // The nodes as they are at start (node_tree_layout.cpp).
  void addServerNodes(const Device& qv);
  void addInstrumentNodes(const Device& device);
  void addLockinSignalNodes(const std::string& root, const Device& device);
  void addLockinStreamNodes(const std::string& root);
  void addGeneratorNodes(const std::string& root);
  /// PID 0 and PLL 0 of a lock-in amplifier (pid_nodes.cpp).
  void addPidNodes(const std::string& root);
  void addImpedanceNodes(const std::string& root);  // impedance_nodes.cpp
  void addImpedanceStandardNodes();                  // impedance_nodes.cpp
  ImpedanceStandards impedanceStandards(const Device& device) const;
  /// What the instrument does after an upload of a calibration image.
  void afterImpedanceWrite(const std::string& path);
  void addQuantumAnalyzerNodes(const std::string& root);  // quantum_analyzer_nodes.cpp
  // Multi-device synchronisation (mds_nodes.cpp): devices, nodes and the write rules of both.
  void addMdsDevices();
  void addMdsNodes();
  std::optional<int64_t> mdsGetInteger(const std::string& path) const;
  std::optional<int64_t> mdsSetInteger(const std::string& path, int64_t value);
  // AWG instruments of every generation (awg_nodes.cpp): devices, nodes, the ELF progress ramp.
  void addAwgDevices();
  void addAwgNodes();
  std::optional<double> awgProgress(const std::string& path) const;
  void afterAwgUpload(const std::string& path);
  void appendPidErrorRecords(const Node& node, uint64_t first, uint64_t step, uint32_t count,
                             std::vector<uint8_t>& out) const;
  /// The /qv/sim/scope nodes and the scope shots they shape (scope_shots.cpp).
  void addScopeShotNodes();
  /// Whether scope shots go out as records with segment information (value type 36): when the
  /// nodes ask for blocks, or for a client of an API level that takes them.
  bool scopeBlocksEnabled(uint32_t apiLevel) const;
  /// Appends `count` scope blocks when scopeBlocksEnabled; false leaves the plain wave.
  bool appendScopeBlocks(const Node& node, uint64_t first, uint64_t step, uint32_t count, uint32_t& sequence,
                         std::vector<uint8_t>& out, uint32_t apiLevel) const;
  /// Whether /qv/sim/scope/unreadable asks for shots that no client can read.
  bool scopeShotsUnreadable() const;
  /// The information word of the scope vectors' extra header.
  uint32_t scopeVectorInformation() const;
  /// Appends `count` scope vectors, each its extra header followed by the shot's samples.
  void appendScopeVectors(const Node& node, uint64_t first, uint64_t step, uint32_t count,
                          std::vector<uint8_t>& out) const;
  const Node* writableNode(const std::string& path) const;
  double value(const Device& device, const std::string& relative, double fallback) const;
  /// What the streams of a lock-in amplifier read, from its nodes and /qv/sim/signal.
  LockinSettings lockinSettings(const Device& device) const;

  std::vector<Device> devices_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> branches_;
  /// Per lock-in amplifier, the frequency changes of its oscillators.
  std::map<std::string, std::array<FrequencyHistory, 2>> oscHistory_;
  /// The multiband lock-in amplifier's setting changes, for its streams.
  SettingHistory history_;
  /// ELF progress per core node after an upload; advances as it is read.
  mutable std::map<std::string, double> elfProgress_;
  double timeScale_ = 1.0;
  bool scopeVectors_ = false;
};

std::string toLower(std::string_view text);
bool isStreamingKind(NodeKind kind);
/// The kind's name as listings give it ("Double", "Integer (64 bit)", ...).
const char* kindName(NodeKind kind);
/// The nodes below /qv/sim/faults/: a write of any number to one injects its fault.
bool isFaultNode(std::string_view path);
/// The path with one bit of its fourth byte flipped, as damage on the way leaves it
/// (/dev2345/... becomes /der2345/...).
std::string damagedPath(std::string path);

// Makers of the nodes of the simulated trees.
Node settingDouble(double value, std::string unit = {}, std::string description = {});
Node settingInteger(int64_t value, int64_t minimum, int64_t maximum, std::string description = {});
Node readOnly(Node node);
Node text(NodeKind kind, std::string value, bool writable);
Node sampleNode(NodeKind kind, int index);

template <typename T>
inline void appendPod(std::vector<uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

/// The instruments a server holds unless its options name others; the second lock-in amplifier
/// only when asked for.
std::set<std::string> defaultInstruments();

}  // namespace quvane::sim
