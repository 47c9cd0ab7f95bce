#pragma once

// A client session that replays recorded events instead of talking to a data server: each poll
// hands out the next event of its script, or nothing when the script says so or has ended, or
// fails as a connection does on a frame it cannot decode.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/client_command_processor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

class ScriptedPollSession final : public PollSession {
 public:
  explicit ScriptedPollSession(int32_t apiLevel = 6);
  ~ScriptedPollSession() override;

  /// An event image: the event's first bytes (header, then the used part of the data area).
  void addEventImage(std::vector<uint8_t> image);
  void addEvent(const QVEvent& event, size_t dataBytes = 4096);
  /// A poll that receives nothing.
  void addEmptyPoll();
  /// A poll that raises `QVException` after counting a lost frame of the path, as a connection
  /// does with a frame it cannot decode.
  void addUndecodablePoll(const std::string& path);
  /// A poll that raises `ApiConnectionException` and counts no lost frame, as a connection does
  /// when it is lost.
  void addLostConnectionPoll();
  /// Frames of the path that the connection dropped, reported by the next `takeLostPollData`.
  void addLostPollData(const std::string& path, uint64_t frames) { lost_[path] += frames; }
  /// Appends the polls of a replay file: each a little-endian 32-bit length and that many bytes
  /// of event image; length 0 is a poll that receives nothing.
  void loadReplayFile(const std::string& fileName);

  /// Time base of the paths below `basePath` ("/dev1234/", "/qv/").
  void setTimeBase(const std::string& basePath, double seconds) { timeBases_[basePath] = seconds; }
  void setMaxDemodRate(const std::string& basePath, double rate) { maxDemodRates_[basePath] = rate; }
  void setString(const std::string& path, std::string value) { strings_[path] = std::move(value); }

  void execute(ClientCommand& command) override { command.execute(processor_); }
  double getTimeBase(const NodePath& path) override;
  double getMaxDemodRate(const NodePath& path) override;
  void pollEvent(QVEvent& event, std::chrono::milliseconds timeout) override;
  /// With `keepSamples` set, leaves the records of demodulator-sample events apart from the event,
  /// at an odd address as in a receive buffer, and marks the event's data area with 0xA5 bytes;
  /// the records of the previous poll are overwritten with 0x5A bytes first.
  std::span<const uint8_t> pollEventKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) override;
  void keepSamples(bool keep) noexcept { keepSamples_ = keep; }
  std::string getString(const NodePath& path) override;
  std::map<std::string, uint64_t> takeLostPollData() override { return std::exchange(lost_, {}); }

  AsyncRequestTracker& tracker() noexcept { return tracker_; }
  DeviceTimestamps& deviceTimestamps() noexcept { return deviceTimestamps_; }
  detail::ClientCommandProcessor& processor() noexcept { return processor_; }
  QVEvent& buffer() noexcept { return *buffer_; }
  std::chrono::steady_clock::time_point lastPollTime() const noexcept { return lastPollTime_; }

  size_t remaining() const noexcept { return script_.size(); }
  const std::vector<int64_t>& pollTimeouts() const noexcept { return pollTimeouts_; }
  const std::vector<std::string>& stringReads() const noexcept { return stringReads_; }
  const std::vector<std::pair<double, uint64_t>>& loggedPolls() const noexcept { return loggedPolls_; }

 private:
  static std::string basePath(const std::string& path);

  struct Poll {
    /// Empty: nothing received.
    std::vector<uint8_t> image;
    /// When set, the poll fails and loses a frame of this path.
    std::optional<std::string> undecodable;
    /// The poll fails as a lost connection does.
    bool connectionLost = false;
  };

  std::deque<Poll> script_;
  std::map<std::string, uint64_t> lost_;
  std::map<std::string, double> timeBases_;
  std::map<std::string, double> maxDemodRates_;
  std::map<std::string, std::string> strings_;
  std::vector<int64_t> pollTimeouts_;
  std::vector<std::string> stringReads_;
  std::vector<std::pair<double, uint64_t>> loggedPolls_;
  size_t bytesInBuffer_ = 0;
  bool keepSamples_ = false;
  std::vector<uint8_t> received_;

  std::unique_ptr<QVEvent> buffer_;
  AsyncRequestTracker tracker_;
  DeviceTimestamps deviceTimestamps_;
  std::chrono::steady_clock::time_point lastPollTime_{};
  detail::ClientCommandProcessor processor_;
};

}  // namespace quvane::test
