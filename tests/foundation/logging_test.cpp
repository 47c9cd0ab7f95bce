#include "quvane/foundation/logging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/test/eventually.hpp"

namespace quvane::logging {
namespace {

namespace fs = boost::filesystem;
using testing::HasSubstr;
using testing::Not;

// Console lines: "%H:%M.%S.%f [thread id/thread name] [line] [severity] message".
const std::regex consoleLine(
    R"(^\d{2}:\d{2}\.\d{2}\.\d{6} \[0x[0-9a-f]+/(.{15,})\] \[(\d+)\] \[([a-z]*)\] (.*)$)");

std::string uniqueName(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  std::ostringstream name;
  name << stem << ::getpid() << std::hex << (random() & 0xffffff);
  return name.str();
}

// Collects what is written to a standard stream: by default the log stream, which the console
// sink writes to.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream = std::clog) : stream_(stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(previous_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return buffer_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) {
      result.push_back(line);
    }
    return result;
  }
  void clear() { buffer_.str(""); }

 private:
  std::ostringstream buffer_;
  std::ostream& stream_;
  std::streambuf* previous_;
};

struct ParsedLine {
  std::string threadName;
  uint64_t lineId;
  std::string severity;
  std::string message;
};

// The console line whose message is `message`, if there is exactly one.
std::optional<ParsedLine> findLine(const StreamCapture& capture, const std::string& message) {
  std::optional<ParsedLine> found;
  int matches = 0;
  for (const std::string& line : capture.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, consoleLine) && m[4] == message) {
      found = ParsedLine{m[1], std::stoull(m[2]), m[3], m[4]};
      ++matches;
    }
  }
  return matches == 1 ? found : std::nullopt;
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvlogtest_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Runs `body` in a new process of this test program, where logging has never been set up.
void expectInFreshProcess(const std::function<bool()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

std::array<uint64_t, 7> countsDelta(const std::array<uint64_t, 7>& before) {
  std::array<uint64_t, 7> after = detail::statisticsCounts();
  for (size_t i = 0; i < after.size(); ++i) {
    after[i] -= before[i];
  }
  return after;
}

// ---------------------------------------------------------------------------------------------

struct NameCase {
  int value;
  const char* name;
};

TEST(LogSeverity, StreamsTheNameOrNothingOutsideTheSeven) {
  const NameCase cases[] = {{0, "trace"}, {1, "debug"},  {2, "info"}, {3, "status"}, {4, "warning"},
                            {5, "error"}, {6, "fatal"},  {7, ""},     {-1, ""},      {100, ""}};
  for (const NameCase& c : cases) {
    std::ostringstream out;
    out << static_cast<Severity>(c.value);
    EXPECT_EQ(out.str(), c.name) << "severity " << c.value;
  }
}

TEST(LoggingDeathTest, NothingIsBuiltCountedOrWrittenBeforeInitialisation) {
  expectInFreshProcess([] {
    setLogLevel(Severity::trace);
    StreamCapture capture;
    bool anyOpen = false;
    bool formatted = false;
    for (int s = 0; s < 7; ++s) {
      LogRecord record(static_cast<Severity>(s));
      anyOpen = anyOpen || static_cast<bool>(record);
    }
    auto touch = [&formatted] {
      formatted = true;
      return "text";
    };
    QV_LOG(fatal) << touch();
    const auto counts = detail::statisticsCounts();
    const bool zero = std::all_of(counts.begin(), counts.end(), [](uint64_t c) { return c == 0; });
    return !anyOpen && !formatted && zero && capture.text().empty();
  });
}

TEST(LoggingDeathTest, FreshInitialisationShowsStatusButNotInfo) {
  expectInFreshProcess([] {
    StreamCapture capture;
    if (!initLogging("qvtest", "", false)) {
      return false;
    }
    QV_LOG(status) << "status after start";
    QV_LOG(info) << "info after start";
    const auto shown = findLine(capture, "status after start");
    return consoleLogLevel() == Severity::status && fileLogLevel() == Severity::status && shown &&
           shown->threadName == "main           " && shown->severity == "status" &&
           capture.text().find("info after start") == std::string::npos;
  });
}

class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initLogging("qvtest", "", false));
    setLogLevel(Severity::status);
  }
  void TearDown() override { setLogLevel(Severity::status); }

  StreamCapture capture_;
};

struct ThresholdCase {
  int level;
  int severity;
  bool shown;
  const char* name;
  bool counted;
};

TEST_F(LoggingTest, ThresholdsDecideWhatIsShownAndStatisticsCountEverySeverity) {
  const ThresholdCase cases[] = {
      {3, 3, true, "status", true},  {3, 2, false, "", true},       {3, 4, true, "warning", true},
      {7, 0, false, "", true},       {7, 3, false, "", true},       {7, 6, false, "", true},
      {100, 6, false, "", true},     {0, 0, true, "trace", true},   {0, 6, true, "fatal", true},
      {-1, 0, true, "trace", true},  {-5, 1, true, "debug", true},  {7, 9, true, "", false},
      {3, -1, false, "", false},     {-3, -2, true, "", false},
  };
  for (const ThresholdCase& c : cases) {
    setLogLevel(static_cast<Severity>(c.level));
    capture_.clear();
    const auto before = detail::statisticsCounts();
    const std::string message =
        "case level " + std::to_string(c.level) + " severity " + std::to_string(c.severity);
    bool open = false;
    {
      LogRecord record(static_cast<Severity>(c.severity));
      open = static_cast<bool>(record);
      record << message;
    }
    const auto delta = countsDelta(before);
    SCOPED_TRACE(message);
    EXPECT_EQ(open, c.shown);
    const auto line = findLine(capture_, message);
    EXPECT_EQ(line.has_value(), c.shown);
    if (line) {
      EXPECT_EQ(line->severity, c.name);
    }
    for (int s = 0; s < 7; ++s) {
      EXPECT_EQ(delta[static_cast<size_t>(s)], (c.counted && s == c.severity) ? 1u : 0u) << "counter " << s;
    }
  }
}

TEST_F(LoggingTest, EveryRecordTakesALineNumberWhetherShownOrNot) {
  QV_LOG(status) << "numbered first";
  QV_LOG(info) << "numbered hidden";
  QV_LOG(debug) << "numbered hidden too";
  QV_LOG(warning) << "numbered second";
  const auto first = findLine(capture_, "numbered first");
  const auto second = findLine(capture_, "numbered second");
  ASSERT_TRUE(first && second) << capture_.text();
  EXPECT_EQ(second->lineId, first->lineId + 3);
  EXPECT_THAT(capture_.text(), Not(HasSubstr("numbered hidden")));
}

TEST_F(LoggingTest, ConcurrentRecordsTakeDistinctConsecutiveLineNumbers) {
  constexpr int threads = 8;
  constexpr int perThread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) {
        QV_LOG(status) << "concurrent " << t << ' ' << i;
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  std::set<uint64_t> ids;
  int lines = 0;
  for (const std::string& line : capture_.lines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, consoleLine)) << line;
    ids.insert(std::stoull(m[2]));
    ++lines;
  }
  ASSERT_EQ(lines, threads * perThread);
  ASSERT_EQ(ids.size(), static_cast<size_t>(lines));
  EXPECT_EQ(*ids.rbegin() - *ids.begin() + 1, ids.size());
}

TEST_F(LoggingTest, ThresholdGettersFollowSetLogLevel) {
  for (int level : {0, 3, 6, 7, -4, 42}) {
    setLogLevel(static_cast<Severity>(level));
    EXPECT_EQ(static_cast<int>(consoleLogLevel()), level);
    EXPECT_EQ(static_cast<int>(fileLogLevel()), level);
  }
}

TEST_F(LoggingTest, NothingIsFormattedForARecordBelowTheThresholds) {
  int formatted = 0;
  auto expensive = [&formatted] {
    ++formatted;
    return "expensive";
  };
  QV_LOG(debug) << expensive();
  EXPECT_EQ(formatted, 0);
  QV_LOG(error) << expensive();
  EXPECT_EQ(formatted, 1);
}

struct ThreadNameCase {
  std::vector<std::string> names;  // set in this order on a new thread
  std::string shown;
};

TEST_F(LoggingTest, ThreadNamesArePaddedToFifteenAndTheFirstNameStays) {
  const ThreadNameCase cases[] = {
      {{}, "unnamed_thread "},
      {{"worker"}, "worker         "},
      {{"twenty_characters_xy"}, "twenty_characters_xy"},
      {{"first", "second"}, "first          "},
  };
  int index = 0;
  for (const ThreadNameCase& c : cases) {
    const std::string message = "thread case " + std::to_string(index++);
    std::thread([&] {
      for (const std::string& name : c.names) {
        setThreadName(name);
      }
      QV_LOG(status) << message;
    }).join();
    const auto line = findLine(capture_, message);
    ASSERT_TRUE(line) << capture_.text();
    EXPECT_EQ(line->threadName, c.shown);
  }
  // The thread that set logging up first is "main".
  QV_LOG(status) << "from the main thread";
  const auto line = findLine(capture_, "from the main thread");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->threadName, "main           ");
}

TEST_F(LoggingTest, DroppedExceptionsAreOneDebugRecord) {
  setLogLevel(Severity::debug);
  const auto before = detail::statisticsCounts();
  std::ostringstream collected;
  collected << "first failure; second failure";
  logDroppedExceptions(collected);
  logDroppedExceptions(std::string());
  const auto line = findLine(capture_, "first failure; second failure");
  ASSERT_TRUE(line) << capture_.text();
  EXPECT_EQ(line->severity, "debug");
  EXPECT_EQ(countsDelta(before)[1], 1u);
}

TEST_F(LoggingTest, RepeatedInitialisationDoesNotDuplicateLines) {
  ASSERT_TRUE(initLogging("qvtest", "", false));
  ASSERT_TRUE(initLogging("qvtest", "", false));
  QV_LOG(status) << "said once";
  EXPECT_EQ(countOf(capture_.text(), "said once"), 1) << capture_.text();
}

// --- records of any length ------------------------------------------------------------------

// The message as a record keeps it: whole up to the bound, else cut with the count left out.
std::string keptMessage(const std::string& message) {
  if (message.size() <= maxMessageBytes) return message;
  return message.substr(0, maxMessageBytes) + " [... " + std::to_string(message.size() - maxMessageBytes) +
         " bytes left out]";
}

TEST_F(LoggingTest, ARecordOfAnyLengthIsCutToTheBoundWithTheCountLeftOut) {
  for (const size_t size : {size_t{1}, maxMessageBytes, maxMessageBytes + 1, size_t{200000}, size_t{64} << 20}) {
    capture_.clear();
    const std::string message = "m" + std::string(size - 1, 'w');
    QV_LOG(status) << message;
    EXPECT_TRUE(findLine(capture_, keptMessage(message))) << "size " << size;
  }
}

TEST_F(LoggingTest, PiecesStreamedPastTheBoundAreCountedNotKept) {
  const std::string piece(1000, 'p');
  {
    LogRecord record(Severity::status);
    for (int i = 0; i < 100; ++i) record.stream() << piece << i % 10;
  }
  std::string message;
  for (int i = 0; i < 100; ++i) message += piece + std::to_string(i % 10);
  EXPECT_TRUE(findLine(capture_, keptMessage(message))) << capture_.text().substr(0, 200);
}

TEST_F(LoggingTest, ACutNeverEndsInsideAUtf8Character) {
  // "é" is two bytes; the bound falls after the first byte of one.
  const std::string message = "a" + [] {
    std::string text;
    while (text.size() < maxMessageBytes + 10) text += "\xC3\xA9";
    return text;
  }();
  QV_LOG(status) << message;
  const std::string kept = message.substr(0, maxMessageBytes - 1);
  const std::string expected =
      kept + " [... " + std::to_string(message.size() - kept.size()) + " bytes left out]";
  EXPECT_TRUE(findLine(capture_, expected)) << capture_.text().substr(maxMessageBytes - 20);
}

TEST_F(LoggingTest, AThrottledRecordIsCutOnceAndKeepsItsNote) {
  const std::string message = uniqueName("throttled long ") + std::string(100000, 't');
  ThrottledLogRecord(Severity::warning, 5) << message;
  ThrottledLogRecord(Severity::warning, 5) << message;
  EXPECT_TRUE(findLine(capture_, keptMessage(message))) << capture_.text().substr(0, 200);
  EXPECT_EQ(countOf(capture_.text(), "bytes left out]"), 1);
}

// --- throttling ------------------------------------------------------------------------------

TEST(ShouldLog, LetsATextThroughOncePerInterval) {
  const std::string text = uniqueName("throttled text ");
  EXPECT_TRUE(shouldLog(5, text));
  int passed = 0;
  for (int i = 0; i < 99; ++i) {
    passed += shouldLog(5, text) ? 1 : 0;
  }
  EXPECT_EQ(passed, 0);
  EXPECT_TRUE(shouldLog(5, uniqueName("another text ")));
}

TEST(ShouldLog, LetsTheTextThroughAgainAfterTheInterval) {
  const std::string text = uniqueName("short interval ");
  EXPECT_TRUE(shouldLog(1, text));
  EXPECT_FALSE(shouldLog(1, text));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(shouldLog(1, text));
  EXPECT_FALSE(shouldLog(1, text));
}

TEST_F(LoggingTest, ThrottledRecordIsWrittenOnceForAHundredRepeats) {
  const std::string text = uniqueName("flooding warning ");
  const std::string other = uniqueName("second warning ");
  const auto before = detail::statisticsCounts();
  for (int i = 0; i < 100; ++i) {
    ThrottledLogRecord(Severity::warning, 5) << text;
    ThrottledLogRecord(Severity::warning, 5) << other;
  }
  EXPECT_EQ(countOf(capture_.text(), text), 1) << capture_.text();
  EXPECT_EQ(countOf(capture_.text(), other), 1);
  EXPECT_EQ(countsDelta(before)[4], 2u);
  const auto line = findLine(capture_, text);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity, "warning");
}

TEST_F(LoggingTest, ThrottledTextBelowTheThresholdsStillBlocksItsRepeats) {
  const std::string text = uniqueName("hidden throttled ");
  setLogLevel(static_cast<Severity>(7));
  ThrottledLogRecord(Severity::warning, 5) << text;
  setLogLevel(Severity::trace);
  const auto before = detail::statisticsCounts();
  ThrottledLogRecord(Severity::warning, 5) << text;
  EXPECT_THAT(capture_.text(), Not(HasSubstr(text)));
  EXPECT_EQ(countsDelta(before)[4], 0u);
}

TEST_F(LoggingTest, ThrottledRecordIsWrittenAgainAfterItsInterval) {
  const std::string text = uniqueName("periodic warning ");
  ThrottledLogRecord(Severity::warning, 1) << text;
  ThrottledLogRecord(Severity::warning, 1) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ThrottledLogRecord(Severity::warning, 1) << text;
  EXPECT_EQ(countOf(capture_.text(), text), 2) << capture_.text();
}

// --- source paths ----------------------------------------------------------------------------

struct SourcePathCase {
  const char* path;
  const char* expected;
};

TEST(AbsoluteSourcePath, ResolvesThrowSitePathsAgainstTheBuildDirectory) {
  const std::string build = "/home/dev/project/build";
  const SourcePathCase cases[] = {
      {"/usr/include/boost/throw_exception.hpp", "/usr/include/boost/throw_exception.hpp"},
      {"C:\\src\\logging\\logger.cpp", "C:\\src\\logging\\logger.cpp"},
      {"c:/src/file.cpp", "c:/src/file.cpp"},
      {"../logging/src/logger.cpp", "/home/dev/project/logging/src/logger.cpp"},
      {"../../other/src/file.cpp", "/home/dev/other/src/file.cpp"},
      {"../../../x.cpp", "/home/x.cpp"},
  };
  for (const SourcePathCase& c : cases) {
    EXPECT_EQ(detail::absoluteSourcePath(c.path, build), c.expected) << c.path;
  }
}

TEST(AbsoluteSourcePath, TurnsThisFilesRecordedPathIntoAnExistingFile) {
  const std::string recorded = __FILE__;
  ASSERT_EQ(recorded.substr(0, 3), "../") << "throw sites record paths relative to the build directory";
  const std::string path = absoluteSourcePath(recorded);
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

// --- log directory ---------------------------------------------------------------------------

class LogDirectoryTest : public testing::Test {
 protected:
  void TearDown() override {
    boost::system::error_code ignored;
    for (const fs::path& p : cleanup_) {
      fs::remove_all(p, ignored);
    }
  }
  fs::path remember(const fs::path& p) {
    cleanup_.push_back(p);
    return p;
  }
  static mode_t modeOf(const fs::path& p) {
    struct stat status {};
    EXPECT_EQ(::lstat(p.c_str(), &status), 0);
    return status.st_mode & 07777;
  }
  static std::string quoted(const fs::path& p) { return p.string(); }

  const std::string prefix_ = uniqueName("qvdir");
  std::vector<fs::path> cleanup_;
};

TEST_F(LogDirectoryTest, DefaultIsPrivateTmpDirectoryNamedFromPrefixAndUser) {
  const std::string user = uniqueName("u");
  ScopedEnv env("USER", user.c_str());
  const fs::path expected = remember("/tmp/" + prefix_ + "Log_" + user);
  EXPECT_EQ(prepareLogDirectory(prefix_, ""), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(LogDirectoryTest, WithoutUserTheDirectoryIsPrefixAndLog) {
  ScopedEnv env("USER", nullptr);
  const fs::path expected = remember("/tmp/" + prefix_ + "Log");
  EXPECT_EQ(prepareLogDirectory(prefix_, ""), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(LogDirectoryTest, ExistingOwnDirectoryIsUsed) {
  const std::string user = uniqueName("u");
  ScopedEnv env("USER", user.c_str());
  const fs::path dir = remember("/tmp/" + prefix_ + "Log_" + user);
  fs::create_directory(dir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(prepareLogDirectory(prefix_, ""), dir.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

enum class Squatter { symlink, regularFile, foreignDirectory };

TEST_F(LogDirectoryTest, UnsafeTmpEntriesAreRefusedForTheLocalDirectory) {
  for (Squatter squatter : {Squatter::symlink, Squatter::regularFile, Squatter::foreignDirectory}) {
    if (squatter == Squatter::foreignDirectory && ::geteuid() != 0) {
      continue;  // only root can give a directory to another user
    }
    const std::string user = uniqueName("u");
    ScopedEnv env("USER", user.c_str());
    const fs::path dir = remember("/tmp/" + prefix_ + "Log_" + user);
    const fs::path target = remember(fs::path("/tmp") / uniqueName("qvtarget"));
    fs::create_directory(target);
    switch (squatter) {
      case Squatter::symlink:
        fs::create_directory_symlink(target, dir);
        break;
      case Squatter::regularFile:
        std::ofstream(dir.string()) << "not a directory";
        break;
      case Squatter::foreignDirectory:
        fs::create_directory(dir);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        break;
    }
    TempDir cwd;
    ScopedCwd inCwd(cwd.path());
    const fs::path local = fs::current_path() / (prefix_ + "Log");
    testing::internal::CaptureStderr();
    const std::string result = prepareLogDirectory(prefix_, "");
    const std::string warnings = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(static_cast<int>(squatter));
    EXPECT_EQ(warnings, "Warning: Could not create directory '" + quoted(dir) +
                            "'. Will try to log into the local directory.\n");
    EXPECT_EQ(result, local.string());
    EXPECT_TRUE(fs::is_directory(local));
    EXPECT_TRUE(fs::is_empty(target));
    if (squatter == Squatter::foreignDirectory) {
      EXPECT_TRUE(fs::is_empty(dir));
    }
  }
}

TEST_F(LogDirectoryTest, NoUsableDirectoryGivesBothWarningsAndAnEmptyResult) {
  const std::string user = uniqueName("u");
  ScopedEnv env("USER", user.c_str());
  const fs::path dir = remember("/tmp/" + prefix_ + "Log_" + user);
  std::ofstream(dir.string()) << "in the way";
  TempDir cwd;
  ScopedCwd inCwd(cwd.path());
  const fs::path local = fs::current_path() / (prefix_ + "Log");
  std::ofstream(local.string()) << "in the way too";
  testing::internal::CaptureStderr();
  EXPECT_EQ(prepareLogDirectory(prefix_, ""), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Could not create directory '" + quoted(dir) +
                "'. Will try to log into the local directory.\n"
                "Warning: Could not get create directory '" +
                quoted(local) + "'. Will not be able to create the log file.\n");
}

TEST_F(LogDirectoryTest, ProbingNeverTouchesExistingFiles) {
  TempDir base;
  const fs::path dir = base.path() / "logs";
  fs::create_directory(dir);
  const fs::path existing = dir / (prefix_ + "Log.log");
  std::ofstream(existing.string()) << "keep me";
  EXPECT_EQ(prepareLogDirectory(prefix_, dir.string()), dir.string());
  std::ifstream in(existing.string());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(LogDirectoryTest, ExplicitDirectoryIsCreatedWithItsParents) {
  TempDir base;
  const fs::path dir = base.path() / "a" / "b" / "logs";
  EXPECT_EQ(prepareLogDirectory(prefix_, dir.string()), dir.string());
  EXPECT_TRUE(fs::is_directory(dir));
}

// --- log files -------------------------------------------------------------------------------

class LogFileTest : public testing::Test {
 protected:
  void TearDown() override {
    shutdownLogging();
    ASSERT_TRUE(initLogging("qvtest", "", false));
  }
  std::vector<fs::path> logFiles() const { return logFiles(dir_.path()); }
  static std::vector<fs::path> logFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".log") {
        files.push_back(entry.path());
      }
    }
    return files;
  }
  static std::string contentOf(const fs::path& p) {
    std::ifstream in(p.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  const std::string prefix_ = uniqueName("qvfile");
  TempDir dir_;
  StreamCapture capture_;
};

TEST_F(LogFileTest, RepeatedInitialisationKeepsOneFileSinkAndOneConsoleSink) {
  ASSERT_TRUE(initLogging(prefix_, dir_.path().string(), true));
  ASSERT_TRUE(initLogging(prefix_, dir_.path().string(), true));
  ASSERT_TRUE(initLogging(prefix_, dir_.path().string(), true));
  setLogLevel(Severity::status);
  QV_LOG(status) << "only once in each";
  shutdownLogging();
  EXPECT_EQ(countOf(capture_.text(), "only once in each"), 1);
  const auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(countOf(contentOf(files[0]), "only once in each"), 1);
  EXPECT_THAT(files[0].filename().string(), testing::MatchesRegex(prefix_ + "_[0-9]{8}_00000\\.log"));
}

TEST_F(LogFileTest, InitialisationLeavesEveryFileThisProcessDidNotWrite) {
  const std::time_t start = std::time(nullptr) - 100000;
  std::set<std::string> before;
  for (int i = 0; i < 520; ++i) {
    const std::string name = prefix_ + "_2020010" + std::to_string(i % 10) + "_" + std::to_string(10000 + i) + ".log";
    std::ofstream((dir_.path() / name).string()) << i;
    fs::last_write_time(dir_.path() / name, start + i * 10);
    before.insert(name);
  }
  ASSERT_TRUE(initLogging(prefix_, dir_.path().string(), true));
  setLogLevel(Severity::status);
  QV_LOG(status) << "a line of this process";
  shutdownLogging();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left.size(), before.size() + 1);
  for (const std::string& name : before) {
    EXPECT_EQ(left.count(name), 1u) << name;
  }
}

TEST_F(LogFileTest, AProcessLeavesAtMost512LogFilesOfItsOwn) {
  setLogLevel(Severity::status);
  // Each set-up with the other prefix makes a new sink, which closes the file of the one before.
  for (int i = 0; i < 520; ++i) {
    ASSERT_TRUE(initLogging(prefix_ + (i % 2 == 0 ? "a" : "b"), dir_.path().string(), true));
    QV_LOG(status) << "file " << i;
  }
  const auto files = logFiles();
  EXPECT_EQ(files.size(), 512u);
  // What went were the oldest.
  std::set<std::string> kept;
  for (const fs::path& file : files) {
    const std::string text = contentOf(file);
    kept.insert(text.substr(text.rfind("file ")));
  }
  EXPECT_EQ(kept.count("file 519\n"), 1u);
  EXPECT_EQ(kept.count("file 8\n"), 1u);
  EXPECT_EQ(kept.count("file 7\n"), 0u);
  shutdownLogging();
  EXPECT_LE(logFiles().size(), 512u);
}

TEST_F(LogFileTest, AFailingFileSinkSaysSoOnceDropsRecordsAndWritesAgainLater) {
  StreamCapture errors(std::cerr);
  const fs::path logs = dir_.path() / "logs";
  ASSERT_TRUE(initLogging(prefix_, logs.string(), true));
  setLogLevel(Severity::status);
  // The file cannot be made: its directory has become a regular file.
  fs::remove_all(logs);
  std::ofstream(logs.string()) << "in the way";
  QV_LOG(error) << "still reaches the console";
  QV_LOG(error) << "and again";
  EXPECT_TRUE(findLine(capture_, "still reaches the console"));
  EXPECT_TRUE(findLine(capture_, "and again"));
  EXPECT_EQ(countOf(errors.text(), "Warning: Could not create the log file '" + logs.string() + "/" + prefix_), 1)
      << errors.text();
  EXPECT_EQ(countOf(errors.text(), "Log records are dropped until the log can be written again."), 1);

  fs::remove(logs);
  fs::create_directory(logs);
  int attempts = 0;
  const bool written = quvane::test::eventually([&] {
    QV_LOG(status) << "written again " << ++attempts;
    return !logFiles(logs).empty();
  });
  ASSERT_TRUE(written);
  shutdownLogging();
  EXPECT_EQ(countOf(errors.text(), "Warning:"), 1) << errors.text();
  EXPECT_THAT(errors.text(), HasSubstr("Log records are written again, to '" + logFiles(logs)[0].string() +
                                       "'; " + std::to_string(attempts + 1) + " records were dropped."));
  EXPECT_EQ(countOf(contentOf(logFiles(logs)[0]), "written again"), 1);
}

}  // namespace
}  // namespace quvane::logging
