#include "scripted_poll_session.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"

namespace quvane::test {

ScriptedPollSession::ScriptedPollSession(int32_t apiLevel)
    : buffer_(std::make_unique<QVEvent>()),
      processor_(
          *this, [this](double duration, uint64_t timeout) { loggedPolls_.emplace_back(duration, timeout); },
          tracker_, lastPollTime_, apiLevel, deviceTimestamps_, *buffer_) {
  std::memset(buffer_.get(), 0, sizeof(QVEvent));
}

ScriptedPollSession::~ScriptedPollSession() = default;

void ScriptedPollSession::addEventImage(std::vector<uint8_t> image) {
  if (image.size() < offsetof(QVEvent, data) || image.size() > sizeof(QVEvent)) {
    QV_THROW(QVException("An event image must hold its header and at most " +
                         std::to_string(sizeof(QVEvent)) + " bytes."));
  }
  script_.push_back(Poll{std::move(image), std::nullopt});
}

void ScriptedPollSession::addEvent(const QVEvent& event, size_t dataBytes) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
  addEventImage(std::vector<uint8_t>(bytes, bytes + offsetof(QVEvent, data) + dataBytes));
}

void ScriptedPollSession::addEmptyPoll() { script_.emplace_back(); }

void ScriptedPollSession::addUndecodablePoll(const std::string& path) {
  script_.push_back(Poll{{}, path});
}

void ScriptedPollSession::addLostConnectionPoll() { script_.push_back(Poll{{}, std::nullopt, true}); }

void ScriptedPollSession::loadReplayFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    QV_THROW(QVException("Cannot open replay file '" + fileName + "'."));
  }
  const std::vector<uint8_t> content((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  size_t position = 0;
  while (position < content.size()) {
    if (content.size() - position < 4) {
      QV_THROW(QVException("Replay file '" + fileName + "' ends inside a length."));
    }
    uint32_t length = 0;
    std::memcpy(&length, content.data() + position, 4);
    position += 4;
    if (length > content.size() - position) {
      QV_THROW(QVException("Replay file '" + fileName + "' ends inside an event."));
    }
    if (length == 0) {
      addEmptyPoll();
    } else {
      addEventImage(std::vector<uint8_t>(content.begin() + static_cast<std::ptrdiff_t>(position),
                                         content.begin() + static_cast<std::ptrdiff_t>(position + length)));
    }
    position += length;
  }
}

std::string ScriptedPollSession::basePath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return {};
  }
  const size_t end = path.find('/', 1);
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

double ScriptedPollSession::getTimeBase(const NodePath& path) {
  const auto it = timeBases_.find(basePath(path.string()));
  if (it == timeBases_.end()) {
    QV_THROW(QVAPIException("Could not extract base path from '" + path.string() + "'."));
  }
  return it->second;
}

double ScriptedPollSession::getMaxDemodRate(const NodePath& path) {
  const auto it = maxDemodRates_.find(basePath(path.string()));
  if (it == maxDemodRates_.end()) {
    QV_THROW(ApiNotFoundException(path.string()));
  }
  return it->second;
}

void ScriptedPollSession::pollEvent(QVEvent& event, std::chrono::milliseconds timeout) {
  pollTimeouts_.push_back(timeout.count());
  auto* bytes = reinterpret_cast<uint8_t*>(&event);
  event.valueType = QV_VALUE_TYPE_NONE;
  event.count = 0;
  if (script_.empty()) {
    return;
  }
  if (script_.front().connectionLost) {
    script_.pop_front();
    QV_THROW(ApiConnectionException("the connection was lost"));
  }
  if (const auto path = script_.front().undecodable) {
    script_.pop_front();
    ++lost_[*path];
    QV_THROW(QVException("undecodable poll data of " + *path));
  }
  if (script_.front().image.empty()) {
    script_.pop_front();
    return;
  }
  const std::vector<uint8_t>& image = script_.front().image;
  // Clear what the previous event left behind the new one, as a fresh receive would.
  if (bytesInBuffer_ > image.size()) {
    std::memset(bytes + image.size(), 0, bytesInBuffer_ - image.size());
  }
  std::memcpy(bytes, image.data(), image.size());
  bytesInBuffer_ = image.size();
  event.value = event.data;
  script_.pop_front();
}

std::span<const uint8_t> ScriptedPollSession::pollEventKeepingSamples(QVEvent& event,
                                                                      std::chrono::milliseconds timeout) {
  std::fill(received_.begin(), received_.end(), uint8_t{0x5A});
  pollEvent(event, timeout);
  if (!keepSamples_ || event.valueType != QV_VALUE_TYPE_DEMOD_SAMPLE || event.count == 0) {
    return {};
  }
  constexpr size_t kOdd = 3;
  const size_t bytes = event.count * sizeof(QVDemodSample);
  received_.assign(kOdd + bytes, 0);
  std::memcpy(received_.data() + kOdd, event.data, bytes);
  std::memset(event.data, 0xA5, bytes);
  return std::span<const uint8_t>(received_).subspan(kOdd);
}

std::string ScriptedPollSession::getString(const NodePath& path) {
  stringReads_.push_back(path.string());
  const auto it = strings_.find(path.string());
  if (it == strings_.end()) {
    QV_THROW(ApiNotFoundException(path.string()));
  }
  return it->second;
}

}  // namespace quvane::test
