#include "quvane/kadrel_front/value.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <variant>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

namespace quvane::kadrel {
namespace {

// What a conversion gives: a result, or the kind of failure with its text.
enum class Fails { nothing, negative, positive, nan, invalidArgument, outOfRange, valueException };

template <class R>
struct Expect {
  R result{};
  Fails failure = Fails::nothing;
};

template <class R>
Expect<R> run(const std::function<R()>& conversion) {
  try {
    return {conversion(), Fails::nothing};
  } catch (const boost::numeric::negative_overflow& e) {
    EXPECT_STREQ(e.what(), "bad numeric conversion: negative overflow");
    return {R{}, Fails::negative};
  } catch (const boost::numeric::positive_overflow& e) {
    EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
    return {R{}, Fails::positive};
  } catch (const boost::numeric::bad_numeric_cast&) {
    return {R{}, Fails::nan};
  } catch (const std::invalid_argument&) {
    return {R{}, Fails::invalidArgument};
  } catch (const std::out_of_range&) {
    return {R{}, Fails::outOfRange};
  } catch (const ValueException&) {
    return {R{}, Fails::valueException};
  }
}

template <class R>
void check(const Value& value, R (Value::*conversion)() const, Expect<R> expected, const char* label) {
  const auto got = run<R>([&] { return (value.*conversion)(); });
  EXPECT_EQ(got.failure, expected.failure) << label << " of " << value.kind() << ":" << testing::PrintToString(value.data());
  if (expected.failure == Fails::nothing) {
    EXPECT_EQ(got.result, expected.result) << label << " of " << testing::PrintToString(value.data());
  }
}

const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ValueTest, KindsFollowTheConstructors) {
  struct Case {
    Value value;
    int32_t kind;
    std::size_t index;
  };
  const Case cases[] = {
      {Value(), Value::kindNone, 0},          {Value(-3), Value::kindInt, 0},
      {Value(3u), Value::kindUint, 1},        {Value(true), Value::kindBool, 2},
      {Value(2.5), Value::kindDouble, 3},     {Value(std::string("w")), Value::kindString, 4},
      {Value("literal"), Value::kindString, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.data().index(), c.index);
  }
  EXPECT_EQ(std::get<int>(Value().data()), 0);
  Value copy = Value("text");
  const Value original = copy;
  copy = Value(1);
  EXPECT_EQ(original.toString(), "text");
}

TEST(ValueTest, ToString) {
  struct Case {
    Value value;
    Expect<std::string> expected;
  };
  const Case cases[] = {
      {Value(true), {"1"}},          {Value(false), {"0"}},        {Value(3.0), {"3.000000"}},
      {Value(2.5), {"2.500000"}},    {Value(-7), {"-7"}},          {Value(4294967295u), {"4294967295"}},
      {Value("abc"), {"abc"}},       {Value(1e-7), {"0.000000"}},  {Value(), {"", Fails::valueException}},
  };
  for (const auto& c : cases) check(c.value, &Value::toString, c.expected, "toString");
}

TEST(ValueTest, ToUint) {
  struct Case {
    Value value;
    Expect<uint32_t> expected;
  };
  const Case cases[] = {
      {Value(-1), {0, Fails::negative}},
      {Value(0), {0}},
      {Value(2147483647), {2147483647u}},
      {Value(4294967295u), {4294967295u}},
      {Value(true), {1}},
      {Value(-0.9), {0}},
      {Value(-0.5), {0}},
      {Value(-1.0), {0, Fails::negative}},
      {Value(4294967295.9), {4294967295u}},
      {Value(4294967296.0), {0, Fails::positive}},
      {Value(nan), {0, Fails::nan}},
      {Value(std::numeric_limits<double>::infinity()), {0, Fails::positive}},
      {Value("4294967297"), {1}},
      {Value("4294967296"), {0}},
      {Value("42abc"), {42}},
      {Value("abc"), {0, Fails::invalidArgument}},
      {Value("99999999999999999999999"), {0, Fails::outOfRange}},
      {Value(), {0, Fails::valueException}},
  };
  for (const auto& c : cases) check(c.value, &Value::toUint, c.expected, "toUint");
}

TEST(ValueTest, ToInt) {
  struct Case {
    Value value;
    Expect<int32_t> expected;
  };
  const Case cases[] = {
      {Value(-5), {-5}},
      {Value(4294967295u), {-1}},
      {Value(2147483648u), {-2147483647 - 1}},
      {Value(false), {0}},
      {Value(2.9), {2}},
      {Value(-2.9), {-2}},
      {Value(2147483647.9), {2147483647}},
      {Value(2147483648.0), {-2147483647 - 1}},
      {Value(3000000000.0), {-1294967296}},
      {Value(4294967295.0), {-1}},
      {Value(4294967296.0), {0, Fails::positive}},
      {Value(-2147483648.9), {-2147483647 - 1}},
      {Value(-2147483649.0), {0, Fails::negative}},
      {Value(-std::numeric_limits<double>::infinity()), {0, Fails::negative}},
      {Value(nan), {0, Fails::nan}},
      {Value("-12"), {-12}},
      {Value("4294967295"), {-1}},
      {Value("x1"), {0, Fails::invalidArgument}},
      {Value(), {0, Fails::valueException}},
  };
  for (const auto& c : cases) check(c.value, &Value::toInt, c.expected, "toInt");
}

TEST(ValueTest, ToDouble) {
  struct Case {
    Value value;
    Expect<double> expected;
  };
  const Case cases[] = {
      {Value(-3), {-3.0}},          {Value(4294967295u), {4294967295.0}}, {Value(true), {1.0}},
      {Value(0.25), {0.25}},        {Value("2.5e3"), {2500.0}},           {Value("abc"), {0, Fails::invalidArgument}},
      {Value(), {0, Fails::valueException}},
  };
  for (const auto& c : cases) check(c.value, &Value::toDouble, c.expected, "toDouble");
}

TEST(ValueTest, ToBool) {
  struct Case {
    Value value;
    Expect<bool> expected;
  };
  const Case cases[] = {
      {Value(0), {false}},         {Value(-1), {true}},          {Value(0u), {false}},
      {Value(7u), {true}},         {Value(true), {true}},        {Value(-0.5), {true}},
      {Value(1e-16), {false}},     {Value(1e-17), {false}},      {Value(1e-15), {true}},
      {Value(nan), {true}},        {Value("true"), {true}},      {Value("false"), {false}},
      {Value("True"), {false}},    {Value("TRUE"), {false}},     {Value("1"), {false}},
      {Value(), {false, Fails::valueException}},
  };
  for (const auto& c : cases) check(c.value, &Value::toBool, c.expected, "toBool");
}

TEST(ValueTest, Equality) {
  struct Case {
    Value left, right;
    bool equal;
  };
  const Case cases[] = {
      {Value(1), Value(1u), false},
      {Value(1), Value(1.0), false},
      {Value(1), Value(1), true},
      {Value(4294967295u), Value(4294967295u), true},
      {Value(true), Value(false), false},
      {Value(0.1 + 0.2), Value(0.3), true},
      {Value(1e9), Value(1e9 + 1e-6), false},
      {Value(nan), Value(nan), false},
      {Value("a"), Value("a"), true},
      {Value("a"), Value("A"), false},
      {Value(), Value(0), false},
      {Value(0), Value(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.left == c.right, c.equal) << testing::PrintToString(c.left.data()) << " == "
                                          << testing::PrintToString(c.right.data());
  try {
    (void)(Value() == Value());
    ADD_FAILURE() << "two empty values compared";
  } catch (const ValueException& e) {
    EXPECT_STREQ(e.what(), "unknown value type detected in comparison");
  }
}

TEST(ValueTest, FailuresNameTheOperation) {
  const Value empty;
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { (void)empty.toString(); }, "unknown value type detected in toString conversion"},
      {[&] { (void)empty.toUint(); }, "unknown value type detected in toUint conversion"},
      {[&] { (void)empty.toDouble(); }, "unknown value type detected in toDouble conversion"},
      {[&] { (void)empty.toInt(); }, "unknown value type detected in toInt conversion"},
      {[&] { (void)empty.toBool(); }, "unknown value type detected in toBool conversion"},
  };
  for (const auto& [operation, message] : cases) {
    try {
      operation();
      ADD_FAILURE() << message;
    } catch (const ValueException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_STREQ(ValueException("").what(), "Value Exception");
}

}  // namespace
}  // namespace quvane::kadrel
