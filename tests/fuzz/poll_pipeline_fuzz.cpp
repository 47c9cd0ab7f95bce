// Feeds arbitrary events to the poll pipeline of a client session: the decoder cache with the vector
// deserialisers, the missing-sample handler, the node conversion, the device timestamps and the
// asynchronous request tracker, through the poll commands, as `ApiSession::poll` runs them. A
// session of our own replays the input's events instead of a connection.
//
// Input: an 8-byte control block, then the polls as the replay files of the poll tests hold them:
// a little-endian 32-bit word, then that many bytes of event image (header, then the start of the
// data area; the rest is zero); length 0 is a poll that receives nothing. The word's top 4 bits
// choose the command of the poll: 0 (the replay files' value) a poll step as `poll` runs it, 1 a
// step into the tree alone, 2 a decoded value alone, 3 and 4 a step after a disconnection or after
// an unsubscribe of the event's path.
//
// The pipeline may refuse an event only with a QVException.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/client_command_processor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/poll/vector_deserializers.hpp"

namespace {

using namespace quvane;
using fuzz::refusedOnlyAsQVException;

// The session's poll buffer: 4 MiB, so it is made once and only its used part cleared per run.
QVEvent buffer;
std::size_t bufferDirty = sizeof(QVEvent);

constexpr const char* kDeviceTypes[] = {"DORNIK", "FENVIK", "CATRELLI", "BRIXO", "unknown", ""};
constexpr int32_t kApiLevels[] = {0, 1, 4, 5, 6};

/// The control block's choices.
struct Control {
  int32_t apiLevel;
  bool demodSamples;
  bool knownDemodRate;
  bool knownDeviceType;
  const char* deviceType;
  uint32_t pollFlags;
  /// 0 for no time base (the lookup fails). The session hands on any positive finite value the
  /// server reports, and infinity for a server clock base too small to invert.
  double timeBase;
  double maxDemodRate;
  uint8_t trackedCommand;

  explicit Control(std::span<const uint8_t, 8> bytes)
      : apiLevel(kApiLevels[(bytes[0] & 7) % std::size(kApiLevels)]),
        demodSamples((bytes[0] & 8) != 0),
        knownDemodRate((bytes[0] & 16) == 0),
        knownDeviceType((bytes[0] & 32) == 0),
        deviceType(kDeviceTypes[bytes[1] % std::size(kDeviceTypes)]),
        pollFlags(bytes[2] & 15),
        timeBase(bytes[3] == 0xFF   ? 0.0
                 : bytes[3] == 0xFE ? std::numeric_limits<double>::infinity()
                                    : std::ldexp(1.0 + bytes[5] / 256.0, 20 - bytes[3] % 128)),
        maxDemodRate(std::ldexp(1.0 + bytes[6] / 256.0, bytes[7] % 128 - 32)),
        trackedCommand(bytes[4]) {}
};

/// A session whose polls hand out the input's events, one per poll.
class ReplaySession final : public PollSession {
 public:
  ReplaySession(const Control& control, std::span<const uint8_t> polls)
      : control_(control),
        polls_(polls),
        processor_(*this, {}, tracker_, lastPollTime_, control.apiLevel, deviceTimestamps_, buffer) {}

  void execute(ClientCommand& command) override { command.execute(processor_); }

  double getTimeBase(const NodePath& path) override {
    const std::string& text = path.string();
    if (control_.timeBase == 0.0 || text.find('/', 1) == std::string::npos) {
      QV_THROW(QVAPIException("Could not extract base path from '" + text + "'."));
    }
    return control_.timeBase;
  }

  double getMaxDemodRate(const NodePath& path) override {
    if (!control_.knownDemodRate) {
      QV_THROW(ApiNotFoundException(path.string()));
    }
    return control_.maxDemodRate;
  }

  std::string getString(const NodePath& path) override {
    if (!control_.knownDeviceType) {
      QV_THROW(ApiNotFoundException(path.string()));
    }
    return path.string().ends_with("/options") ? "MF\nMD\nPID" : control_.deviceType;
  }

  void pollEvent(QVEvent& event, std::chrono::milliseconds) override {
    event.valueType = QV_VALUE_TYPE_NONE;
    event.count = 0;
    if (!current_.empty()) {
      // Clear what the previous event left behind the new one, as a fresh receive would.
      auto* bytes = reinterpret_cast<uint8_t*>(&event);
      std::memset(bytes, 0, bufferDirty);
      bufferDirty = std::min(current_.size(), sizeof(QVEvent));
      std::memcpy(bytes, current_.data(), bufferDirty);
      event.value = event.data;
      current_ = {};
    }
  }

  /// Takes the next poll of the input: its command, and its event for the next `pollEvent`. False
  /// when the input has no whole poll left.
  bool nextPoll(uint8_t& command) {
    if (polls_.size() < 4) {
      return false;
    }
    uint32_t word;
    std::memcpy(&word, polls_.data(), 4);
    const std::size_t length = word & 0x0FFFFFFF;
    if (length > polls_.size() - 4) {
      return false;
    }
    command = static_cast<uint8_t>(word >> 28);
    current_ = polls_.subspan(4, length);
    polls_ = polls_.subspan(4 + length);
    return true;
  }

  /// The path of the event that the next `pollEvent` hands out.
  std::string nextPath() const {
    if (current_.size() <= offsetof(QVEvent, path)) {
      return {};
    }
    const auto* text = reinterpret_cast<const char*>(current_.data() + offsetof(QVEvent, path));
    return std::string(
        text, strnlen(text, std::min(current_.size(), offsetof(QVEvent, value)) - offsetof(QVEvent, path)));
  }

  AsyncRequestTracker& tracker() noexcept { return tracker_; }
  detail::ClientCommandProcessor& processor() noexcept { return processor_; }

 private:
  const Control& control_;
  std::span<const uint8_t> polls_;
  std::span<const uint8_t> current_;
  AsyncRequestTracker tracker_;
  DeviceTimestamps deviceTimestamps_;
  std::chrono::steady_clock::time_point lastPollTime_{};
  detail::ClientCommandProcessor processor_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) {
    return 0;
  }
  const Control control(std::span<const uint8_t, 8>(data, 8));
  const std::span<const uint8_t> input(data + 8, size - 8);
  ReplaySession session(control, input);
  session.tracker().track(7, control.trackedCommand, "/dev8/sigouts/0/enables/0");
  session.tracker().track(8, 1, "/dev8/sigouts/0/enables/0");

  QvEventProcessorCacheReset reset(control.demodSamples);
  refusedOnlyAsQVException([&] { session.execute(reset); });

  CoreNodeTree tree;
  uint8_t command = 0;
  while (session.nextPoll(command)) {
    if (command == 3) {
      // A disconnection before the poll.
      session.processor().clearPollState();
    } else if (command == 4) {
      // An unsubscribe of the path that the poll then receives.
      session.processor().removePaths({session.nextPath()});
    }
    if (command == 1) {
      PollToNodeTree step(0, tree, control.pollFlags, &session.tracker());
      refusedOnlyAsQVException([&] { session.execute(step); });
    } else if (command == 2) {
      PollNodeData receive(0);
      refusedOnlyAsQVException([&] { session.execute(receive); });
    } else {
      PollAndAppend poll(0.0, 0, tree, control.pollFlags);
      refusedOnlyAsQVException([&] { session.execute(poll); });
    }
  }

  // What `ApiSession::poll` hands out, and the decoding that nodes read outside polling get.
  NodePostProcessor post(session);
  for (auto entry = tree.begin(); entry != tree.end();) {
    if (!entry->second || entry->second->allChunksEmpty()) {
      entry = tree.erase(entry);
      continue;
    }
    refusedOnlyAsQVException([&] { post.process(*entry->second); });
    ++entry;
  }
  refusedOnlyAsQVException([&] { allNodesTimeAligned(tree); });
  return 0;
}
