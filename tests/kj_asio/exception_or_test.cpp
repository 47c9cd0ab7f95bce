#include "quvane/kj_asio/exception_or.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/any_movable.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/executor_options.hpp"
#include "quvane/kj_asio/io_provider.hpp"
#include "quvane/kj_asio/std_fulfiller.hpp"

// Code outside the KJ world includes these headers; they must not bring KJ along.
#if defined(KJ_BEGIN_HEADER)
#error "a KJ-free header of the runtime includes KJ"
#endif

namespace quvane::utils::ts {
namespace {

using quvane::test::LogCapture;

constexpr const char* collapseHeader = " ExceptionOr<void> into one. The dropped exceptions are:";

ExceptionOr<void> failure(const std::string& text) {
  try {
    QV_THROW(QVException(text));
  } catch (...) {
    return captureException();
  }
}

std::string whatOf(const ExceptionOr<void>& result) {
  try {
    result.unwrap();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(ExceptionOrTest, OkUnwrapsWithoutThrowing) {
  ExceptionOr<void> result = ok();
  EXPECT_TRUE(result.hasValue());
  EXPECT_FALSE(result.hasException());
  EXPECT_NO_THROW(result.unwrap());
  EXPECT_TRUE(ExceptionOr<void>().hasValue());
}

TEST(ExceptionOrTest, CaughtQVExceptionRethrowsWithTextAndCode) {
  ExceptionOr<void> result;
  try {
    QV_THROW(QVException("device gone", 0x800C));
  } catch (...) {
    result = captureException();
  }
  ASSERT_TRUE(result.hasException());
  try {
    result.unwrap();
    FAIL() << "unwrap returned";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "device gone");
    EXPECT_EQ(e.code(), 0x800C);
  }
}

TEST(ExceptionOrTest, ExceptionObjectKeepsItsClassMessageAndCode) {
  ExceptionOr<int> result(ApiTimeoutException{});
  ASSERT_TRUE(result.hasException());
  const std::string expected = ApiTimeoutException().what();
  EXPECT_THROW(
      {
        try {
          result.unwrap();
        } catch (const ApiTimeoutException& e) {
          EXPECT_EQ(std::string(e.what()), expected);
          EXPECT_EQ(e.code(), ApiTimeoutException().code());
          throw;
        }
      },
      ApiTimeoutException);
}

TEST(ExceptionOrTest, CaptureOutsideHandlerHoldsExplainingQVException) {
  ExceptionOr<void> result = captureException();
  ASSERT_TRUE(result.hasException());
  try {
    result.unwrap();
    FAIL() << "unwrap returned";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Attempting to capture an exception, but no exception is active.");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST(ExceptionOrTest, CaptureKeepsTheTypeOfAnyException) {
  ExceptionOr<void> standard;
  try {
    throw std::out_of_range("index 7");
  } catch (...) {
    standard = captureException();
  }
  EXPECT_THROW(standard.unwrap(), std::out_of_range);

  ExceptionOr<void> other;
  try {
    throw 42;
  } catch (...) {
    other = captureException();
  }
  EXPECT_THROW(other.unwrap(), int);
}

TEST(ExceptionOrTest, ValueIsReadCopiedOrMovedOut) {
  ExceptionOr<std::string> result(std::string("payload"));
  ASSERT_TRUE(result.hasValue());
  EXPECT_EQ(result.unwrap(), "payload");
  const ExceptionOr<std::string>& constant = result;
  EXPECT_EQ(constant.unwrap(), "payload");
  std::string moved = std::move(result).unwrap();
  EXPECT_EQ(moved, "payload");
}

TEST(ExceptionOrTest, ConversionCarriesTheSameExceptionOver) {
  ExceptionOr<void> source = failure("first");
  ExceptionOr<double> converted(source);
  ASSERT_TRUE(converted.hasException());
  EXPECT_EQ(converted.exception(), source.exception());

  ExceptionOr<std::vector<int>> back(ExceptionOr<int>(converted.exception()));
  EXPECT_EQ(back.exception(), source.exception());
}

TEST(ExceptionOrTest, ConvertingAValueThrowsBadVariantAccess) {
  ExceptionOr<int> value(5);
  EXPECT_THROW(ExceptionOr<void>{value}, std::bad_variant_access);
  EXPECT_THROW(ExceptionOr<std::string>{ok()}, std::bad_variant_access);
}

// Copying throws when asked to, so that an assignment can leave the variant valueless.
struct Fragile {
  Fragile() = default;
  Fragile(const Fragile& other) : explode(other.explode) {
    if (explode) {
      throw std::runtime_error("copy failed");
    }
  }
  Fragile(Fragile&& other) noexcept(false) : explode(other.explode) {
    if (explode) {
      throw std::runtime_error("move failed");
    }
  }
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
  bool explode = false;
};

TEST(ExceptionOrTest, ValuelessObjectThrowsBadVariantAccess) {
  ExceptionOr<Fragile> target(failure("replaced").exception());
  ExceptionOr<Fragile> source{Fragile()};
  source.unwrap().explode = true;
  EXPECT_THROW(target = source, std::runtime_error);
  EXPECT_FALSE(target.hasValue());
  EXPECT_FALSE(target.hasException());
  EXPECT_THROW(target.unwrap(), std::bad_variant_access);
}

TEST(ExceptionOrTest, CarriesValuesAndExceptionsAcrossThreads) {
  ExceptionOr<std::string> value(std::string("unset"));
  ExceptionOr<std::string> error(std::string("unset"));
  std::thread worker([&] {
    value = ExceptionOr<std::string>(std::string("made on worker"));
    try {
      QV_THROW(ApiConnectionException("link down"));
    } catch (...) {
      error = ExceptionOr<std::string>(captureException());
    }
  });
  worker.join();
  EXPECT_EQ(value.unwrap(), "made on worker");
  EXPECT_THROW(error.unwrap(), ApiConnectionException);

  // And back: unwrapped on another thread than the one that made it.
  ExceptionOr<void> madeHere = failure("made on main");
  std::string seen;
  std::thread reader([&] { seen = whatOf(madeHere); });
  reader.join();
  EXPECT_EQ(seen, "made on main");
}

struct CollapseCase {
  const char* name;
  std::vector<int> failing;  // indices of failing results, 0-based
  int size;
  int expectedWinner;        // -1: success
  std::vector<int> dropped;  // indices whose texts are logged
};

class CollapseTest : public ::testing::TestWithParam<CollapseCase> {};

TEST_P(CollapseTest, FirstFailureWinsAndTheOthersAreLogged) {
  const CollapseCase& c = GetParam();
  std::vector<ExceptionOr<void>> results;
  for (int i = 0; i < c.size; ++i) {
    bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
    results.push_back(fails ? failure("failure of result " + std::to_string(i + 1)) : ok());
  }
  LogCapture log;
  ExceptionOr<void> collapsed = collapse(results);
  if (c.expectedWinner < 0) {
    EXPECT_TRUE(collapsed.hasValue());
  } else {
    ASSERT_TRUE(collapsed.hasException());
    EXPECT_EQ(collapsed.exception(), results[c.expectedWinner].exception());
  }
  if (c.dropped.empty()) {
    EXPECT_FALSE(log.contains("Collapsing")) << log.text();
  } else {
    std::string expected = "Collapsing " + std::to_string(c.failing.size()) + collapseHeader;
    for (int index : c.dropped) {
      expected += "\nfailure of result " + std::to_string(index + 1);
    }
    EXPECT_TRUE(log.contains(expected)) << log.text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollapseTest,
    ::testing::Values(CollapseCase{"Empty", {}, 0, -1, {}}, CollapseCase{"NoFailure", {}, 3, -1, {}},
                      CollapseCase{"OnlySecondFails", {1}, 3, 1, {}},
                      CollapseCase{"SecondAndThirdFail", {1, 2}, 3, 1, {2}},
                      CollapseCase{"FirstThirdFourthOfFive", {0, 2, 3}, 5, 0, {2, 3}}),
    [](const ::testing::TestParamInfo<CollapseCase>& info) { return std::string(info.param.name); });

TEST(ExceptionOrTest, CollapseOfOtherValueTypesUsesTheSameWording) {
  std::vector<ExceptionOr<int>> results{ExceptionOr<int>(1), ExceptionOr<int>(failure("a")),
                                        ExceptionOr<int>(failure("b"))};
  LogCapture log;
  ExceptionOr<void> collapsed = collapse(results);
  EXPECT_EQ(collapsed.exception(), results[1].exception());
  EXPECT_TRUE(log.contains(std::string("Collapsing 2") + collapseHeader + "\nb")) << log.text();
}

TEST(ExceptionOrTest, DroppedNonStandardExceptionDoesNotReplaceTheResult) {
  ExceptionOr<void> odd;
  try {
    throw 7;
  } catch (...) {
    odd = captureException();
  }
  std::vector<ExceptionOr<void>> results{failure("winner"), odd};
  LogCapture log;
  ExceptionOr<void> collapsed = collapse(results);
  EXPECT_EQ(whatOf(collapsed), "winner");
  EXPECT_TRUE(log.contains(std::string("Collapsing 2") + collapseHeader)) << log.text();
}

TEST(StdFulfillerTest, DeliversValueOrExceptionAsAResultAndOnlyOnce) {
  threading::StdFulfiller<int> fulfilled;
  auto value = fulfilled.getFuture();
  fulfilled.fulfill(8);
  EXPECT_EQ(value.get()->unwrap(), 8);
  try {
    fulfilled.reject(failure("too late").exception());
    FAIL() << "second use accepted";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::promise_already_satisfied);
  }

  threading::StdFulfiller<int> rejected;
  auto failed = rejected.getFuture();
  rejected.reject(failure("no context").exception());
  auto result = failed.get();  // the future itself holds a value
  EXPECT_EQ(whatOf(ExceptionOr<void>(result->exception())), "no context");
  EXPECT_THROW(rejected.fulfill(1), std::future_error);
}

TEST(AnyMovableTest, OwnsItsObjectUntilDestroyed) {
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  {
    AnyMovable empty;
    EXPECT_TRUE(empty.empty());
    AnyMovable holder(std::move(alive));
    AnyMovable moved(std::move(holder));
    EXPECT_FALSE(moved.empty());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quvane::utils::ts
