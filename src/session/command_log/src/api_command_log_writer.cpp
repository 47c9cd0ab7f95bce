#include "quvane/command_log/api_command_log_writer.hpp"

#include <bit>
#include <cstdio>
#include <ostream>

#include "value_text.hpp"

namespace quvane {

namespace detail {

std::string valueText(const LogFormatter& formatter, const std::string& value) { return formatter.quote(value); }

std::string valueText(const LogFormatter& formatter, unsigned int value) {
  return valueText(formatter, static_cast<double>(value));
}

std::string valueText(const LogFormatter&, long long value) { return std::to_string(value); }

std::string valueText(const LogFormatter&, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string valueText(const LogFormatter& formatter, std::complex<double> value) {
  return formatter.complexValue(value.real(), value.imag());
}

std::string valueText(const LogFormatter&, const VectorParams& value) { return makeVectorDummyVar(value); }

}  // namespace detail

void ApiCommandLogWriter::LineSignal::connect(Slot slot) {
  const std::lock_guard<std::mutex> guard(mutex_);
  // Copy on write: a delivery in progress keeps the list it began with.
  auto slots = slots_ ? std::make_shared<std::vector<Slot>>(*slots_) : std::make_shared<std::vector<Slot>>();
  slots->push_back(std::move(slot));
  slots_ = std::move(slots);
}

void ApiCommandLogWriter::LineSignal::operator()(const std::string& line) const {
  std::shared_ptr<const std::vector<Slot>> slots;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    slots = slots_;
  }
  if (slots) {
    for (const Slot& slot : *slots) {
      slot(line);
    }
  }
}

ApiCommandLogWriter::ApiCommandLogWriter(std::ostream& stream)
    : stream_(stream), formatter_(std::make_unique<LogFormatterTelnet>()) {}

ApiCommandLogWriter::~ApiCommandLogWriter() = default;

void ApiCommandLogWriter::setFormat(int32_t format) { formatter_ = makeLogFormatter(format); }

bool ApiCommandLogWriter::accepts(uint32_t code) const {
  if (stream_.bad() || code == 0) {
    return false;
  }
  const uint32_t highestBit = uint32_t{1} << (31 - std::countl_zero(code));
  return (mask_ & highestBit) != 0;
}

template <typename T>
void ApiCommandLogWriter::writeValueCommand(uint32_t code, const std::string& path, const T& value) {
  if (!accepts(code)) {
    return;
  }
  writeHeaderIfPending();
  const LogFormatter& f = *formatter_;
  writeLine(f.apiCommand(code) + f.argsOpen() + f.quote(path) + f.argSeparator() + detail::valueText(f, value) +
                f.commandEnd(),
            true);
}

void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, const std::string& value) {
  writeValueCommand(code, path, value);
}
void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, unsigned int value) {
  writeValueCommand(code, path, value);
}
void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, long long value) {
  writeValueCommand(code, path, value);
}
void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, double value) {
  writeValueCommand(code, path, value);
}
void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, std::complex<double> value) {
  writeValueCommand(code, path, value);
}
void ApiCommandLogWriter::writeCommand(uint32_t code, const std::string& path, const VectorParams& value) {
  writeValueCommand(code, path, value);
}

void ApiCommandLogWriter::writeCommand(uint32_t code, double duration, int64_t timeout) {
  if (!accepts(code)) {
    return;
  }
  writeHeaderIfPending();
  const LogFormatter& f = *formatter_;
  writeLine(f.apiCommand(code) + f.argsOpen() + detail::formatTableNumber(duration, 9) + f.argSeparator() +
                std::to_string(timeout) + f.commandEnd(),
            true);
}

void ApiCommandLogWriter::writeHeaderIfPending() {
  if (!headerPending_) {
    return;
  }
  stream_ << formatter_->header() << stream_.widen('\n');
  stream_.flush();
  if (connection_) {
    stream_ << formatter_->connect(connection_->host, connection_->port, connection_->apiLevel)
            << stream_.widen('\n');
    stream_.flush();
  }
  headerPending_ = false;
}

void ApiCommandLogWriter::writeLine(const std::string& line, bool endLine) {
  lineSignal_(line);
  stream_ << line;
  if (endLine) {
    stream_ << stream_.widen('\n');
    stream_.flush();
  }
}

}  // namespace quvane
