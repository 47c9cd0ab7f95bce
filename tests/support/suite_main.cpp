// The main of a test suite executable, which holds the tests of several groups that need no process
// of their own: linking the whole stack once instead of once per group keeps the build small. Each
// group is still one CTest entry, which names the sources of its tests with
// --test_sources=modules/awg/awg_module_test.cpp,... (paths below tests/); only those tests run,
// and --gtest_filter or GTEST_FILTER further selects among them as usual.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kSourcesFlag = "--test_sources=";

std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) {
      items.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return items;
}

// Removes --test_sources=... from the arguments and returns its list; empty when it is absent.
std::vector<std::string> takeSources(int& argc, char** argv) {
  std::vector<std::string> sources;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kSourcesFlag.size()) == kSourcesFlag) {
      sources = splitList(arg.substr(kSourcesFlag.size()), ',');
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return sources;
}

// GoogleTest's wildcards: '*' matches any text, '?' one character.
bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) {
    return name.empty();
  }
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (matchesPattern(name.substr(skip), pattern.substr(1))) {
        return true;
      }
    }
    return false;
  }
  return !name.empty() && (pattern.front() == '?' || pattern.front() == name.front()) &&
         matchesPattern(name.substr(1), pattern.substr(1));
}

bool matchesAny(std::string_view name, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (matchesPattern(name, pattern)) {
      return true;
    }
  }
  return false;
}

// GoogleTest's filter: positive patterns, then after a '-' the negative ones, ':'-separated.
bool matchesFilter(std::string_view name, std::string_view filter) {
  const size_t dash = filter.find('-');
  std::vector<std::string> positive = splitList(filter.substr(0, dash), ':');
  if (positive.empty()) {
    positive.emplace_back("*");
  }
  const std::vector<std::string> negative =
      dash == std::string_view::npos ? std::vector<std::string>{} : splitList(filter.substr(dash + 1), ':');
  return matchesAny(name, positive) && !matchesAny(name, negative);
}

bool fromSources(const char* file, const std::vector<std::string>& sources) {
  const std::string_view path = file;
  for (const std::string& source : sources) {
    if (path.size() > source.size() && path.substr(path.size() - source.size()) == source &&
        path[path.size() - source.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// Narrows the filter to the tests defined in `sources`. Sources without any test are a mistake in
// the registration, not an empty group.
bool restrictToSources(const std::vector<std::string>& sources) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const std::string filter = GTEST_FLAG_GET(filter);
  std::string narrowed;
  bool any = false;
  std::set<std::string> names;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      const std::string name = std::string(test.test_suite_name()) + "." + test.name();
      // The narrowed filter names tests, so a name must belong to one test of the executable.
      if (!names.insert(name).second) {
        std::cerr << "Two tests of this executable are named " << name << "\n";
        return false;
      }
      if (!fromSources(test.file(), sources)) {
        continue;
      }
      any = true;
      if (matchesFilter(name, filter)) {
        narrowed += (narrowed.empty() ? "" : ":") + name;
      }
    }
  }
  if (!any) {
    std::cerr << "No test of this executable comes from the sources given to --test_sources\n";
    return false;
  }
  GTEST_FLAG_SET(filter, narrowed.empty() ? "-*" : narrowed);
  return true;
}

// CTest ends a hanging executable by killing it, so the log would not say which test hung: a test
// that runs for minutes is named on stderr while it still runs.
class SlowTestReporter : public testing::EmptyTestEventListener {
 public:
  static constexpr std::chrono::seconds kReportAfter{120};

  SlowTestReporter() : watcher_([this] { watch(); }) {}
  ~SlowTestReporter() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

  void OnTestStart(const testing::TestInfo& test) override {
    std::lock_guard lock(mutex_);
    running_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = std::chrono::steady_clock::now() + kReportAfter;
    wake_.notify_all();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_.clear();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (running_.empty()) {
        wake_.wait(lock);
      } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && !running_.empty() &&
                 std::chrono::steady_clock::now() >= deadline_) {
        std::cerr << running_ << " still runs after " << kReportAfter.count() << " s" << std::endl;
        running_.clear();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string running_;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  // What a test printed before a hang must not wait in a buffer that dies with the process.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  testing::InitGoogleMock(&argc, argv);
  const std::vector<std::string> sources = takeSources(argc, argv);
  if (!sources.empty() && !restrictToSources(sources)) {
    return 1;
  }
  SlowTestReporter reporter;
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(&reporter);
  const int result = RUN_ALL_TESTS();
  listeners.Release(&reporter);
  return result;
}
