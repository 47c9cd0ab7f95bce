#include "quvane/kj_asio/hopefully.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "kj_loop.hpp"
#include "quvane/kj_asio/execution_context.hpp"

namespace quvane::kj_asio {
namespace {

using quvane::test::LogCapture;
using utils::ts::ExceptionOr;

ExceptionOr<void> failure(const std::string& text) {
  try {
    QV_THROW(QVException(text));
  } catch (...) {
    return utils::ts::captureException();
  }
}

template <typename T>
std::string whatOf(const ExceptionOr<T>& result) {
  try {
    result.unwrap();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

class HopefullyTest : public ::testing::Test {
 protected:
  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST_F(HopefullyTest, ReadyResultsAreSettledAtOnce) {
  Hopefully<int> value(ExceptionOr<int>(7));
  EXPECT_TRUE(value.poll(waitScope_));
  EXPECT_EQ(value.wait(waitScope_).unwrap(), 7);

  ExceptionOr<void> failed = failure("refused");
  Hopefully<std::string> refused(failed);
  ExceptionOr<std::string> result = refused.wait(waitScope_);
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(result.exception(), failed.exception());

  Hopefully<void> done(utils::ts::ok());
  EXPECT_TRUE(done.wait(waitScope_).hasValue());
}

TEST_F(HopefullyTest, ConvertsToAndFromThePlainPromise) {
  kj::Promise<ExceptionOr<int>> plain = kj::evalLater([] { return ExceptionOr<int>(3); });
  Hopefully<int> hopefully(kj::mv(plain));
  kj::Promise<ExceptionOr<int>> back = std::move(hopefully);
  EXPECT_EQ(back.wait(waitScope_).unwrap(), 3);
}

TEST_F(HopefullyTest, NestedPromiseIsFlattened) {
  kj::Promise<Hopefully<int>> nested =
      kj::evalLater([] { return Hopefully<int>(kj::evalLater([] { return ExceptionOr<int>(11); })); });
  Hopefully<int> flat(kj::mv(nested));
  EXPECT_EQ(flat.wait(waitScope_).unwrap(), 11);
}

TEST_F(HopefullyTest, IfOkPassesTheValueOn) {
  Hopefully<int> start(ExceptionOr<int>(20));
  Hopefully<std::string> next = start.then(ifOk([](int value) { return std::to_string(value + 1); }));
  EXPECT_EQ(next.wait(waitScope_).unwrap(), "21");

  Hopefully<void> none(utils::ts::ok());
  bool called = false;
  Hopefully<void> after = none.then(ifOk([&called] { called = true; }));
  EXPECT_TRUE(after.wait(waitScope_).hasValue());
  EXPECT_TRUE(called);
}

TEST_F(HopefullyTest, IfOkSkipsTheFunctionOnFailureAndKeepsTheException) {
  ExceptionOr<void> failed = failure("earlier step");
  Hopefully<int> start(failed);
  bool called = false;
  Hopefully<double> next = start.then(ifOk([&called](int) {
    called = true;
    return 1.5;
  }));
  ExceptionOr<double> result = next.wait(waitScope_);
  EXPECT_FALSE(called);
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(result.exception(), failed.exception());
}

TEST_F(HopefullyTest, IfOkCapturesWhatTheFunctionThrows) {
  Hopefully<int> start(ExceptionOr<int>(1));
  Hopefully<int> next = start.then(ifOk([](int) -> int { throw std::logic_error("bad step"); }));
  ExceptionOr<int> result = next.wait(waitScope_);
  EXPECT_THROW(result.unwrap(), std::logic_error);
}

TEST_F(HopefullyTest, IfOkChainsAsynchronousSteps) {
  Hopefully<int> start(ExceptionOr<int>(2));
  Hopefully<int> next = start.then(ifOk([](int value) {
    return Hopefully<int>(kj::evalLater([value] { return ExceptionOr<int>(value * 10); }));
  }));
  EXPECT_EQ(next.wait(waitScope_).unwrap(), 20);

  Hopefully<int> failing = Hopefully<int>(ExceptionOr<int>(2)).then(ifOk([](int) {
    return Hopefully<int>(failure("inner step"));
  }));
  EXPECT_EQ(whatOf(failing.wait(waitScope_)), "inner step");
}

TEST_F(HopefullyTest, KjFailurePassesThroughIfOkUnchanged) {
  Hopefully<int> broken(kj::Promise<ExceptionOr<int>>(KJ_EXCEPTION(DISCONNECTED, "socket closed")));
  Hopefully<int> next = broken.then(ifOk([](int value) { return value; }));
  try {
    next.wait(waitScope_);
    FAIL() << "wait returned";
  } catch (const kj::Exception& e) {
    EXPECT_EQ(e.getType(), kj::Exception::Type::DISCONNECTED);
    EXPECT_EQ(std::string(e.getDescription().cStr()), "socket closed");
  }
}

TEST_F(HopefullyTest, IgnoreResultKeepsSuccessAndFailure) {
  ExceptionOr<void> failed = failure("no integer");
  ExceptionOr<void> result = Hopefully<int>(failed).ignoreResult().wait(waitScope_);
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(result.exception(), failed.exception());

  EXPECT_TRUE(Hopefully<int>(ExceptionOr<int>(4)).ignoreResult().wait(waitScope_).hasValue());
}

struct CatchCase {
  const char* name;
  std::function<ExceptionOr<void>()> make;
  std::string expectedText;
};

class CatchTest : public HopefullyTest, public ::testing::WithParamInterface<CatchCase> {};

TEST_P(CatchTest, HandlerGetsAQVException) {
  const CatchCase& c = GetParam();
  std::vector<std::string> texts;
  std::vector<int32_t> codes;
  Hopefully<void>(c.make())
      .catch_([&](const QVException& e) {
        texts.emplace_back(e.what());
        codes.push_back(e.code());
      })
      .wait(waitScope_);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(texts[0], c.expectedText);
  EXPECT_EQ(codes[0], 0x8000);
}

ExceptionOr<void> thrown(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return utils::ts::captureException();
  }
  return utils::ts::ok();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CatchTest,
    ::testing::Values(
        CatchCase{"QVException", [] { return failure("as it was"); }, "as it was"},
        CatchCase{"KjException",
                  [] { return thrown([] { kj::throwFatalException(KJ_EXCEPTION(FAILED, "kj broke")); }); },
                  "Unexpected exception occurred: kj broke"},
        CatchCase{"StdException", [] { return thrown([] { throw std::runtime_error("boom"); }); },
                  "std::exception occurred: boom"},
        CatchCase{"Other", [] { return thrown([] { throw 5; }); }, "Unexpected exception occurred."}),
    [](const ::testing::TestParamInfo<CatchCase>& info) { return std::string(info.param.name); });

TEST_F(HopefullyTest, CatchPassesAQVExceptionSubclassUnchanged) {
  bool sawTimeout = false;
  Hopefully<void>(ExceptionOr<void>(ApiTimeoutException{}))
      .catch_([&](const QVException& e) { sawTimeout = dynamic_cast<const ApiTimeoutException*>(&e) != nullptr; })
      .wait(waitScope_);
  EXPECT_TRUE(sawTimeout);
}

TEST_F(HopefullyTest, CatchDoesNotCallTheHandlerOnSuccess) {
  bool called = false;
  Hopefully<void>(utils::ts::ok()).catch_([&](const QVException&) { called = true; }).wait(waitScope_);
  EXPECT_FALSE(called);
}

kj::Array<kj::Promise<ExceptionOr<void>>> voidPromises(std::vector<ExceptionOr<void>> results) {
  auto builder = kj::heapArrayBuilder<kj::Promise<ExceptionOr<void>>>(results.size());
  for (auto& result : results) {
    builder.add(kj::evalLater([result]() { return result; }));
  }
  return builder.finish();
}

TEST_F(HopefullyTest, JoinOfNothingSucceeds) {
  EXPECT_TRUE(joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>()).wait(waitScope_).hasValue());
  auto values = joinPromises(kj::Array<kj::Promise<ExceptionOr<int>>>()).wait(waitScope_).unwrap();
  EXPECT_EQ(values.size(), 0U);
}

TEST_F(HopefullyTest, JoinGivesTheFirstFailureAndLogsTheOthers) {
  ExceptionOr<void> second = failure("second failed");
  ExceptionOr<void> third = failure("third failed");
  LogCapture log;
  ExceptionOr<void> result = joinPromises(voidPromises({utils::ts::ok(), second, third})).wait(waitScope_);
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(result.exception(), second.exception());
  EXPECT_TRUE(log.contains("Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\nthird failed"))
      << log.text();
}

TEST_F(HopefullyTest, TypedJoinKeepsTheInputOrder) {
  auto builder = kj::heapArrayBuilder<kj::Promise<ExceptionOr<std::string>>>(3);
  // The later promises settle first; the order of the values still follows the input.
  builder.add(kj::evalLater([] { return kj::evalLater([] { return ExceptionOr<std::string>(std::string("a")); }); }));
  builder.add(kj::evalLater([] { return ExceptionOr<std::string>(std::string("b")); }));
  builder.add(kj::Promise<ExceptionOr<std::string>>(ExceptionOr<std::string>(std::string("c"))));
  auto values = joinPromises(builder.finish()).wait(waitScope_).unwrap();
  ASSERT_EQ(values.size(), 3U);
  EXPECT_EQ(values[0], "a");
  EXPECT_EQ(values[1], "b");
  EXPECT_EQ(values[2], "c");
}

TEST_F(HopefullyTest, TypedJoinGivesTheFirstFailure) {
  auto builder = kj::heapArrayBuilder<kj::Promise<ExceptionOr<int>>>(3);
  builder.add(kj::Promise<ExceptionOr<int>>(ExceptionOr<int>(1)));
  builder.add(kj::Promise<ExceptionOr<int>>(ExceptionOr<int>(failure("middle"))));
  builder.add(kj::Promise<ExceptionOr<int>>(ExceptionOr<int>(failure("last"))));
  EXPECT_EQ(whatOf(joinPromises(builder.finish()).wait(waitScope_)), "middle");
}

TEST_F(HopefullyTest, JoinPassesAKjFailureOn) {
  auto builder = kj::heapArrayBuilder<kj::Promise<ExceptionOr<void>>>(2);
  builder.add(kj::Promise<ExceptionOr<void>>(utils::ts::ok()));
  builder.add(kj::Promise<ExceptionOr<void>>(KJ_EXCEPTION(FAILED, "machinery")));
  EXPECT_THROW(joinPromises(builder.finish()).wait(waitScope_), kj::Exception);
}

TEST_F(HopefullyTest, MapReduceCombinesTheAnswers) {
  std::vector<int> servers{1, 2, 3};
  auto total = mapReduce(
      servers, [](int server) { return Hopefully<int>(kj::evalLater([server] { return ExceptionOr<int>(server * 100); })); },
      [](kj::Array<int>&& answers) {
        int sum = 0;
        for (int answer : answers) {
          sum += answer;
        }
        return sum;
      });
  EXPECT_EQ(total.wait(waitScope_).unwrap(), 600);
}

TEST_F(HopefullyTest, MapReduceStopsMappingAtTheFirstThrow) {
  std::vector<int> servers{1, 2, 3};
  std::vector<int> asked;
  auto result = mapReduce(
      servers,
      [&asked](int server) {
        asked.push_back(server);
        if (server == 2) {
          throw std::runtime_error("cannot ask 2");
        }
        return Hopefully<int>(ExceptionOr<int>(server));
      },
      [](kj::Array<int>&&) { return 0; });
  EXPECT_THROW(result.wait(waitScope_).unwrap(), std::runtime_error);
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
}

TEST_F(HopefullyTest, MapReduceCarriesFailuresOfMapAndReduce) {
  std::vector<int> servers{1, 2};
  auto failedAnswer = mapReduce(
      servers,
      [](int server) { return server == 2 ? Hopefully<int>(failure("server 2 down")) : Hopefully<int>(ExceptionOr<int>(1)); },
      [](kj::Array<int>&&) { return 0; });
  EXPECT_EQ(whatOf(failedAnswer.wait(waitScope_)), "server 2 down");

  auto failedReduce = mapReduce(
      servers, [](int server) { return Hopefully<int>(ExceptionOr<int>(server)); },
      [](kj::Array<int>&&) -> int { throw std::invalid_argument("cannot combine"); });
  EXPECT_THROW(failedReduce.wait(waitScope_).unwrap(), std::invalid_argument);
}

struct ThrowsOnDestruction {
  bool standard = true;
  ~ThrowsOnDestruction() noexcept(false) {
    if (standard) {
      throw std::runtime_error("destructor failed");
    }
    throw 3;
  }
};

TEST(DestructorCatcherTest, LogsAStandardExceptionAndLetsNothingOut) {
  LogCapture log;
  EXPECT_NO_THROW({ DestructorCatcher<ThrowsOnDestruction> guarded; });
  EXPECT_TRUE(log.contains("Caught unexpected exception in DestructorCatcher: destructor failed")) << log.text();
}

TEST(DestructorCatcherTest, DropsOtherExceptionsSilently) {
  LogCapture log;
  EXPECT_NO_THROW({
    DestructorCatcher<ThrowsOnDestruction> guarded;
    guarded->standard = false;
  });
  EXPECT_FALSE(log.contains("DestructorCatcher")) << log.text();
}

}  // namespace
}  // namespace quvane::kj_asio
