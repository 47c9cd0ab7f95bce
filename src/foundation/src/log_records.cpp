// Writing records: plain and throttled records, and the source paths of throw sites.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/log/sources/record_ostream.hpp>

#include "logging_internal.hpp"
#include "quvane/foundation/build_info.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane::logging {
namespace detail {

namespace {

// One byte beyond the bound shows whether the cut falls inside a UTF-8 character.
constexpr size_t keptBytes = maxMessageBytes + 1;

}  // namespace

std::string MessageBuffer::text() const {
  if (kept_.size() <= maxMessageBytes) {
    return kept_;
  }
  std::string cut = kept_;
  truncateUtf8(cut, maxMessageBytes);
  const uint64_t leftOut = leftOut_ + (kept_.size() - cut.size());
  cut += " [... " + std::to_string(leftOut) + " bytes left out]";
  return cut;
}

void MessageBuffer::assign(const MessageBuffer& other) {
  kept_ = other.kept_;
  leftOut_ = other.leftOut_;
}

MessageBuffer::int_type MessageBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize MessageBuffer::xsputn(const char* data, std::streamsize count) {
  const auto size = static_cast<size_t>(count);
  const size_t room = keptBytes - std::min(kept_.size(), keptBytes);
  const size_t taken = std::min(room, size);
  kept_.append(data, taken);
  leftOut_ += size - taken;
  return count;
}

struct OpenRecord {
  explicit OpenRecord(boost::log::record&& opened) : record(std::move(opened)) {}
  boost::log::record record;
  MessageStream message;
};

struct ThrottleEntry {
  int64_t intervalSeconds;
  int64_t passedAtNanoseconds;
};

struct ThrottleTable {
  std::mutex mutex;
  std::map<uint64_t, ThrottleEntry> entries;
};

namespace {

ThrottleTable& throttleTable() {
  // Kept until exit, also for records written while statics are destroyed.
  static ThrottleTable* table = new ThrottleTable();
  return *table;
}

int64_t toNanoseconds(int64_t seconds) {
  constexpr int64_t perSecond = 1000000000;
  if (seconds > std::numeric_limits<int64_t>::max() / perSecond) {
    return std::numeric_limits<int64_t>::max();
  }
  if (seconds < std::numeric_limits<int64_t>::min() / perSecond) {
    return std::numeric_limits<int64_t>::min();
  }
  return seconds * perSecond;
}

}  // namespace
}  // namespace detail

void LogRecord::open(Severity severity) noexcept {
  const uint32_t lineId = detail::nextLineId.fetch_add(1, std::memory_order_relaxed);
  detail::statisticsBackend.consume(static_cast<int>(severity));
  // Below both thresholds no sink would show it: skip the core and every formatting.
  if (static_cast<int>(severity) < detail::lowestThreshold.load(std::memory_order_relaxed)) {
    return;
  }
  try {
    boost::log::record opened;
    {
      detail::PendingLineId pending(lineId);
      opened = qvLogger().open_record(boost::log::keywords::severity = severity);
    }
    if (opened) {
      record_ = new detail::OpenRecord(std::move(opened));
    }
  } catch (...) {
    // A record that cannot be opened is dropped: logging never fails its caller.
  }
}

std::ostream& LogRecord::stream() { return record_->message; }

void LogRecord::push() noexcept {
  std::unique_ptr<detail::OpenRecord> open(std::exchange(record_, nullptr));
  try {
    {
      boost::log::record_ostream message(open->record);
      message << open->message.text();
    }
    qvLogger().push_record(std::move(open->record));
  } catch (...) {
    // Pushing runs in a destructor; a sink that fails loses this record only.
  }
}

ThrottledLogRecord::~ThrottledLogRecord() {
  try {
    if (!shouldLog(intervalSeconds_, text_.text())) {
      return;
    }
    LogRecord record(severity_);
    if (record) {
      // Taken over as it is: streamed again, the note of a cut text would be cut off itself.
      record.record_->message.assign(text_);
    }
  } catch (...) {
  }
}

bool shouldLog(int64_t intervalSeconds, const std::string& text) {
  detail::ThrottleTable& table = detail::throttleTable();
  const uint64_t key = std::hash<std::string>{}(text);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(key);
  const bool present = found != table.entries.end();
  const int64_t passedAt = present ? found->second.passedAtNanoseconds : 0;
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (now - it->second.passedAtNanoseconds > detail::toNanoseconds(it->second.intervalSeconds)) {
      it = table.entries.erase(it);
    } else {
      ++it;
    }
  }
  if (present && detail::toNanoseconds(intervalSeconds) >= now - passedAt) {
    return false;
  }
  table.entries.try_emplace(key, detail::ThrottleEntry{intervalSeconds, now});
  return true;
}

void logDroppedExceptions(const std::string& text) {
  if (text.empty()) {
    return;
  }
  LogRecord record(Severity::debug);
  if (record) {
    record.stream() << text;
  }
}

void logDroppedExceptions(const std::ostringstream& text) { logDroppedExceptions(text.str()); }

std::string detail::absoluteSourcePath(const std::string& path, const std::string& buildDirectory) {
  if ((!path.empty() && path[0] == '/') || (path.size() > 1 && path[1] == ':')) {
    return path;
  }
  // The first ".." stands for position 0: one component of the build directory always goes.
  size_t p = buildDirectory.rfind('/');
  if (p == std::string::npos) {
    p = 0;
  }
  size_t i = 0;
  for (size_t j = path.find("..", i + 1); j != std::string::npos; j = path.find("..", i + 1)) {
    i = j;
    if (p > 0) {
      const size_t previous = buildDirectory.rfind('/', p - 1);
      p = previous == std::string::npos ? 0 : previous;
    }
  }
  const size_t rest = std::min(i + 2, path.size());
  return buildDirectory.substr(0, p) + path.substr(rest);
}

std::string absoluteSourcePath(const std::string& path) {
  return detail::absoluteSourcePath(path, quvane::detail::buildDirectory());
}

}  // namespace quvane::logging
