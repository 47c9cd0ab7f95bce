#include "quvane/foundation/exception_barrier.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

uint64_t errorsLogged() { return logging::detail::statisticsCounts()[5]; }

class ExceptionBarrier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logging::initLogging("qvBarrierTest", "", false);
    logging::setLogLevel(logging::Severity::fatal);  // counted, but kept off the console
  }
};

struct BarrierCase {
  const char* name;
  std::function<void()> work;
  int32_t code;
  std::string text;
  bool logged;
};

TEST_F(ExceptionBarrier, MapsEachExceptionClass) {
  const BarrierCase cases[] = {
      {"ClientException", [] { QV_THROW(ApiTimeoutException()); }, 0x800D,
       "QVAPITimeoutException with status code: 32781. Command timed out.", false},
      {"QVAPIException", [] { QV_THROW(QVAPIException("api", 0x8010)); }, 0x8010, "api", true},
      {"QVException", [] { QV_THROW(QVInternalException("internal")); }, 0x800F, "internal", true},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 0x8002, std::bad_alloc().what(), true},
      {"std::exception", [] { throw std::runtime_error("plain"); }, 0x8000, "plain", true},
      {"int", [] { throw 42; }, 0x8000, "Unknown error", true},
      {"empty function", std::function<void()>(), 0x8000, std::bad_function_call().what(), true},
  };
  for (const auto& c : cases) {
    std::string text = "untouched";
    const uint64_t before = errorsLogged();
    EXPECT_EQ(exceptionBarrier(c.work, &text), c.code) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(errorsLogged() - before, c.logged ? 1u : 0u) << c.name;
    EXPECT_EQ(exceptionBarrier(c.work, nullptr), c.code) << c.name << " without a text";
  }
}

TEST_F(ExceptionBarrier, SuccessLeavesTheTextAlone) {
  std::string text = "previous";
  bool ran = false;
  EXPECT_EQ(exceptionBarrier([&] { ran = true; }, &text), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(text, "previous");
}

TEST(FormatExceptionDiagnostics, ExceptionNotRaisedHasNoSource) {
  EXPECT_EQ(formatExceptionDiagnostics(QVException("plain message")), "Exception: plain message");
}

TEST(FormatExceptionDiagnostics, RaisedExceptionShowsItsSourceFromTheRoot) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    QV_THROW(QVTimeoutException("late"));
  } catch (const QVException& e) {
    EXPECT_EQ(formatExceptionDiagnostics(e),
              "Exception: late\nSource: tests/foundation/exception_barrier_test.cpp:" + std::to_string(line));
  }
}

TEST(FormatExceptionDiagnostics, FollowsNestedExceptions) {
  QVException outer("outer");
  outer << boost::errinfo_nested_exception(boost::copy_exception(std::runtime_error("inner std")));
  EXPECT_EQ(formatExceptionDiagnostics(outer), "Exception: inner std");

  struct NotAStdException {};
  QVException unknown("outer");
  unknown << boost::errinfo_nested_exception(boost::copy_exception(NotAStdException()));
  EXPECT_EQ(formatExceptionDiagnostics(unknown), "Exception: <unknown exception type>");

  QVException middle("middle");
  middle << boost::errinfo_nested_exception(boost::copy_exception(QVException("innermost")));
  QVException top("top");
  top << boost::errinfo_nested_exception(boost::copy_exception(middle));
  EXPECT_EQ(formatExceptionDiagnostics(top), "Exception: innermost");
}

TEST(FormatExceptionDiagnostics, CutsChainsDeeperThan512) {
  boost::exception_ptr chain = boost::copy_exception(QVException("m599"));
  for (int i = 598; i > 0; --i) {
    QVException link("m" + std::to_string(i));
    link << boost::errinfo_nested_exception(chain);
    chain = boost::copy_exception(link);
  }
  QVException head("m0");
  head << boost::errinfo_nested_exception(chain);
  EXPECT_EQ(formatExceptionDiagnostics(head), "Exception: m512");
}

}  // namespace
}  // namespace quvane
