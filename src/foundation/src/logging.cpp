// The logger's set-up: severities, thresholds, sinks, the log directory and the log files.
#include "quvane/foundation/logging.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_cast.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/exception_handler.hpp>

#include "log_files.hpp"
#include "logging_internal.hpp"
#include "quvane/foundation/files.hpp"

namespace quvane::logging {
namespace fs = boost::filesystem;
namespace blog = boost::log;

namespace detail {

std::atomic<bool> loggingEnabled{false};
std::atomic<uint32_t> nextLineId{0};
std::atomic<int> lowestThreshold{static_cast<int>(Severity::status)};
StatisticsLoggerBackend statisticsBackend;

std::array<uint64_t, 7> StatisticsLoggerBackend::counts() const noexcept {
  std::array<uint64_t, 7> result{};
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = counts_[i].load(std::memory_order_relaxed);
  }
  return result;
}

void StatisticsLoggerBackend::reset() noexcept {
  for (auto& count : counts_) {
    count.store(0, std::memory_order_relaxed);
  }
}

std::array<uint64_t, 7> statisticsCounts() { return statisticsBackend.counts(); }

namespace {
thread_local bool hasPendingLineId = false;
thread_local uint32_t pendingLineId = 0;
}  // namespace

PendingLineId::PendingLineId(uint32_t lineId) noexcept {
  pendingLineId = lineId;
  hasPendingLineId = true;
}

PendingLineId::~PendingLineId() { hasPendingLineId = false; }

}  // namespace detail

namespace {

constexpr detail::LogFileLimits fileLimits{102400, 512, 16777216, 104857600};
constexpr size_t threadNameWidth = 15;

// "LineID": the number that the record being opened took; a record opened around our records
// (straight through the logging core) takes the next one itself.
class LineIdAttribute : public blog::attribute {
  class Impl : public blog::attribute::impl {
   public:
    blog::attribute_value get_value() override {
      const uint32_t id = detail::hasPendingLineId
                              ? detail::pendingLineId
                              : detail::nextLineId.fetch_add(1, std::memory_order_relaxed);
      return blog::attributes::make_attribute_value(id);
    }
  };

 public:
  LineIdAttribute() : blog::attribute(new Impl()) {}
};

// Thresholds, read by the sink filters for each record.
struct Thresholds {
  std::shared_mutex lock;
  int console = static_cast<int>(Severity::status);
  int file = static_cast<int>(Severity::status);
};

Thresholds& thresholds() {
  static Thresholds instance;
  return instance;
}

using ConsoleSink = blog::sinks::synchronous_sink<blog::sinks::text_ostream_backend>;
using FileSink = blog::sinks::synchronous_sink<detail::LogFileBackend>;

// What the set-up keeps between initialisations. A repeated initialisation replaces its sinks
// instead of adding more of them.
struct Setup {
  std::mutex lock;
  std::string logDirectory;
  boost::shared_ptr<ConsoleSink> consoleSink;
  boost::shared_ptr<FileSink> fileSink;
  std::string fileSinkDirectory;
  std::string fileSinkPrefix;
  bool shutdownRegistered = false;
};

// Never destroyed: owners that end during static destruction (a front end's process state, made
// before the first initialisation) still shut logging down after this unit's statics are gone.
Setup& setup() {
  static Setup* const instance = new Setup;
  return *instance;
}

void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "%H:%M.%S.%f", with "%Y-%m-%d " in front for the file.
void writeTimeStamp(blog::formatting_ostream& out, const boost::posix_time::ptime& time, bool withDate) {
  if (time.is_special()) {
    return;
  }
  std::string text;
  text.reserve(26);
  if (withDate) {
    const auto ymd = time.date().year_month_day();
    const int year = ymd.year;
    text += std::to_string(year);
    text.push_back('-');
    appendTwoDigits(text, ymd.month);
    text.push_back('-');
    appendTwoDigits(text, ymd.day);
    text.push_back(' ');
  }
  const auto of_day = time.time_of_day();
  appendTwoDigits(text, static_cast<int>(of_day.hours()));
  text.push_back(':');
  appendTwoDigits(text, static_cast<int>(of_day.minutes()));
  text.push_back('.');
  appendTwoDigits(text, static_cast<int>(of_day.seconds()));
  text.push_back('.');
  const int64_t ticksPerSecond = boost::posix_time::time_duration::ticks_per_second();
  const int64_t micros = of_day.fractional_seconds() * 1000000 / ticksPerSecond;
  char fraction[24];  // room for any long long: the compiler cannot tell that micros stays below 10^6
  std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(micros));
  text += fraction;
  out << text;
}

// "%1% [%2%/%3%] [%4%] [%5%] %6%"
void formatLine(const blog::record_view& record, blog::formatting_ostream& out, bool withDate) {
  if (auto time = blog::extract<boost::posix_time::ptime>("TimeStamp", record)) {
    writeTimeStamp(out, *time, withDate);
  }
  out << " [";
  if (auto thread = blog::extract<blog::attributes::current_thread_id::value_type>("ThreadID", record)) {
    out.stream() << *thread;
  }
  out << '/';
  std::string_view name = "unnamed_thread";
  auto threadName = blog::extract<std::string>("ThreadName", record);
  if (threadName) {
    name = *threadName;
  }
  out << name;
  if (name.size() < threadNameWidth) {
    out << std::string(threadNameWidth - name.size(), ' ');
  }
  out << "] [";
  if (auto line = blog::extract<uint32_t>("LineID", record)) {
    out.stream() << *line;
  }
  out << "] [";
  if (auto severity = blog::extract<Severity>("Severity", record)) {
    out.stream() << *severity;
  }
  out << "] ";
  if (auto message = blog::extract<std::string>("Message", record)) {
    out << *message;
  }
}

bool passes(const blog::attribute_value_set& values, Severity (*threshold)()) {
  auto severity = blog::extract<Severity>("Severity", values);
  return severity && static_cast<int>(*severity) >= static_cast<int>(threshold());
}

void addCommonAttributes() {
  auto core = blog::core::get();
  core->add_global_attribute("TimeStamp", blog::attributes::local_clock());
  core->add_global_attribute("LineID", LineIdAttribute());
  core->add_global_attribute("ThreadID", blog::attributes::current_thread_id());
}

boost::shared_ptr<ConsoleSink> makeConsoleSink() {
  auto backend = boost::make_shared<blog::sinks::text_ostream_backend>();
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  backend->auto_flush(false);
  backend->set_auto_newline_mode(blog::sinks::auto_newline_mode::insert_if_missing);
  auto sink = boost::make_shared<ConsoleSink>(backend);
  sink->set_formatter(
      [](const blog::record_view& record, blog::formatting_ostream& out) { formatLine(record, out, false); });
  sink->set_filter([](const blog::attribute_value_set& values) { return passes(values, &consoleLogLevel); });
  // A failing sink must never end the process that logs.
  sink->set_exception_handler(blog::make_exception_suppressor());
  return sink;
}

boost::shared_ptr<FileSink> makeFileSink(const fs::path& dir, const std::string& prefix) {
  auto backend = boost::make_shared<detail::LogFileBackend>(dir, prefix, fileLimits, detail::ownLogFiles());
  auto sink = boost::make_shared<FileSink>(backend);
  sink->set_formatter(
      [](const blog::record_view& record, blog::formatting_ostream& out) { formatLine(record, out, true); });
  sink->set_filter([](const blog::attribute_value_set& values) { return passes(values, &fileLogLevel); });
  sink->set_exception_handler(blog::make_exception_suppressor());
  return sink;
}

void removeSink(const boost::shared_ptr<blog::sinks::sink>& sink) {
  if (sink) {
    blog::core::get()->remove_sink(sink);
    sink->flush();
  }
}

// A directory below /tmp is shared with every user of the machine.
bool liesInSharedTmp(const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  auto it = normal.begin();
  if (it == normal.end() || *it != "/") {
    return false;
  }
  ++it;
  return it != normal.end() && *it == "tmp" && std::next(it) != normal.end();
}

[[noreturn]] void throwRefused(const fs::path& dir, boost::system::errc::errc_t reason) {
  throw fs::filesystem_error("Refusing log directory", dir, boost::system::errc::make_error_code(reason));
}

// Creates the directory for this user alone (mode 0700). An existing entry is used only when it
// is a real directory owned by this user: a link or another user's directory placed there in
// advance would let someone else read or redirect the log.
void createPrivateDirectory(const fs::path& dir) {
  fs::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);
    return;
  }
  const int error = errno;
  if (error != EEXIST) {
    throw fs::filesystem_error("Cannot create log directory", dir,
                               boost::system::error_code(error, boost::system::system_category()));
  }
  struct stat status {};
  if (::lstat(dir.c_str(), &status) != 0) {
    throw fs::filesystem_error("Cannot inspect log directory", dir,
                               boost::system::error_code(errno, boost::system::system_category()));
  }
  if (S_ISLNK(status.st_mode)) {
    throwRefused(dir, boost::system::errc::too_many_symbolic_link_levels);
  }
  if (!S_ISDIR(status.st_mode)) {
    throwRefused(dir, boost::system::errc::not_a_directory);
  }
  if (status.st_uid != ::geteuid()) {
    throwRefused(dir, boost::system::errc::permission_denied);
  }
}

void registerShutdown(Setup& state) {
  if (!state.shutdownRegistered) {
    state.shutdownRegistered = true;
    std::atexit([] { shutdownLogging(); });
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, Severity severity) {
  static constexpr const char* names[] = {"trace", "debug", "info", "status", "warning", "error", "fatal"};
  const int value = static_cast<int>(severity);
  if (value >= 0 && value < 7) {
    stream << names[value];
  }
  return stream;
}

SeverityLogger& qvLogger() {
  static SeverityLogger logger;
  return logger;
}

void setLogLevel(Severity level) {
  Thresholds& t = thresholds();
  std::unique_lock lock(t.lock);
  t.console = static_cast<int>(level);
  t.file = static_cast<int>(level);
  detail::lowestThreshold.store(std::min(t.console, t.file), std::memory_order_relaxed);
}

Severity consoleLogLevel() {
  Thresholds& t = thresholds();
  std::shared_lock lock(t.lock);
  return static_cast<Severity>(t.console);
}

Severity fileLogLevel() {
  Thresholds& t = thresholds();
  std::shared_lock lock(t.lock);
  return static_cast<Severity>(t.file);
}

void setThreadName(const std::string& name) {
  blog::core::get()->add_thread_attribute("ThreadName", blog::attributes::constant<std::string>(name));
}

std::string prepareLogDirectory(const std::string& prefix, const std::string& directory) {
  fs::path dir = directory;
  if (directory.empty()) {
    const char* user = std::getenv("USER");
    dir = fs::path("/tmp") / (user != nullptr ? prefix + "Log_" + user : prefix + "Log");
  }
  {
    Setup& state = setup();
    std::lock_guard lock(state.lock);
    state.logDirectory = dir.string();
  }
  try {
    if (liesInSharedTmp(dir)) {
      createPrivateDirectory(dir);
    } else {
      fs::create_directories(dir);
    }
  } catch (const fs::filesystem_error&) {
    std::cerr << "Warning: Could not create directory '" << dir.string()
              << "'. Will try to log into the local directory.\n";
    try {
      dir = fs::current_path() / (prefix + "Log");
      fs::create_directory(dir);
    } catch (const fs::filesystem_error&) {
      std::cerr << "Warning: Could not get create directory '" << dir.string()
                << "'. Will not be able to create the log file.\n";
      return {};
    }
  }
  if (!isWritableDirectory(dir)) {
    std::cerr << "Warning: Could not access directory '" << dir.string()
              << "'. Will not be able to create the log file.\n";
    return {};
  }
  return dir.string();
}

bool initLogs(const std::string& prefix) {
  std::string directory;
  {
    Setup& state = setup();
    std::lock_guard lock(state.lock);
    directory = state.logDirectory;
  }
  return initLogging(prefix, directory, true);
}

bool initLogging(const std::string& prefix, const std::string& directory, bool fileLogging) {
  Setup& state = setup();
  thresholds();
  auto core = blog::core::get();
  qvLogger();

  try {
    std::lock_guard lock(state.lock);
    if (core->get_global_attributes().empty()) {
      addCommonAttributes();
      setThreadName("main");
    }
    detail::statisticsBackend.reset();
    auto consoleSink = makeConsoleSink();
    removeSink(state.consoleSink);
    state.consoleSink = consoleSink;
    core->add_sink(consoleSink);
    core->set_logging_enabled(true);
    detail::loggingEnabled.store(true, std::memory_order_relaxed);
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start." << std::endl;
    return false;
  }
  if (!fileLogging) {
    return true;
  }

  try {
    const std::string dir = prepareLogDirectory(prefix, directory);
    if (!dir.empty()) {
      std::lock_guard lock(state.lock);
      // The same directory and prefix keep their sink and its open file.
      const bool reuse = state.fileSink && state.fileSinkDirectory == dir && state.fileSinkPrefix == prefix;
      if (reuse) {
        core->add_sink(state.fileSink);  // no effect while it is in the core already
      } else {
        auto fileSink = makeFileSink(dir, prefix);
        boost::shared_ptr<FileSink> previous = std::move(state.fileSink);
        removeSink(previous);
        previous.reset();  // closes its file and hands it to the process's own files
        state.fileSink = fileSink;
        state.fileSinkDirectory = dir;
        state.fileSinkPrefix = prefix;
        core->add_sink(fileSink);
      }
      std::cout << "Will log to directory '" << dir << "'\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "Warning: Caught exception '" << e.what()
              << "' during file logging start. Will not log to file." << std::endl;
  }
  std::lock_guard lock(state.lock);
  registerShutdown(state);
  return true;
}

void shutdownLogging() {
  Setup& state = setup();
  std::lock_guard lock(state.lock);
  detail::loggingEnabled.store(false, std::memory_order_relaxed);
  auto core = blog::core::get();
  core->flush();
  core->remove_all_sinks();
  core->set_logging_enabled(false);
  // Releasing the file sink closes its file and hands it to the process's own files.
  state.consoleSink.reset();
  state.fileSink.reset();
  state.fileSinkDirectory.clear();
  state.fileSinkPrefix.clear();
}

}  // namespace quvane::logging
