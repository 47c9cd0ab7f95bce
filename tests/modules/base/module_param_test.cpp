// Module parameters on their own (no module): clamping with its exact texts, the
// conversions between value kinds, value references, change tracking for reads and callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quvane/module_base/module_param_factory.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::test {
namespace {

constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();

class ParamTest : public ::testing::Test {
 public:
  ModuleParamFactory factory() { return ModuleParamFactory(&registry, &mutex); }

  /// Reads the registry as a module's read does.
  CoreNodeTree read() {
    CoreNodeTree tree;
    std::lock_guard lock(mutex);
    for (auto& [path, param] : registry) param->readInto(tree);
    return tree;
  }

  ModuleParamRegistry registry;
  std::mutex mutex;
  int callbacks = 0;
  ModuleParamCallback count = [this] { ++callbacks; };
};

double doubleOf(const CoreNodeTree& tree, const std::string& path) {
  return dynamic_cast<const qvData<CoreDouble>&>(*tree.at(path)).lastChunk().samples.back().value;
}

// --- Clamping and its texts ---------------------------------------------------------------------------

struct ClampCase {
  double min;
  double max;
  const char* belowMessage;
  const char* aboveMessage;
  double request;
  double stored;
  const char* text;  // nullptr: no warning
};

class DoubleClampTest : public ParamTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(DoubleClampTest, StoresTheBoundAndLogsTheText) {
  const ClampCase& c = GetParam();
  std::shared_ptr<ModuleParamDouble> p;
  factory().makeDouble(p, "x", 0.5, ModuleParam::kSettable, {c.min, c.max, c.belowMessage, c.aboveMessage});
  LogCapture log;
  p->setDouble(c.request);
  if (std::isnan(c.stored)) {
    EXPECT_TRUE(std::isnan(p->getDouble()));
  } else {
    EXPECT_EQ(p->getDouble(), c.stored);
  }
  if (c.text != nullptr) {
    EXPECT_TRUE(log.hasLine("warning", c.text)) << log.text();
  } else {
    EXPECT_FALSE(log.contains("clamped")) << log.text();
  }
}

constexpr const char* kRateText =
    "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh rate.";

INSTANTIATE_TEST_SUITE_P(
    Table, DoubleClampTest,
    ::testing::Values(ClampCase{0, 100, nullptr, nullptr, 1000, 100, "Module parameter /x clamped from 1000 to 100"},
                      ClampCase{0, 100, nullptr, nullptr, -2.5, 0, "Module parameter /x clamped from -2.5 to 0"},
                      ClampCase{0, 100, nullptr, nullptr, 1e20, 100, "Module parameter /x clamped from 1e+20 to 100"},
                      ClampCase{0.1, 100, kRateText, nullptr, 0.01, 0.1,
                                "A refresh rate smaller than 0.1 Hz is not beneficial due to long refresh times. "
                                "Will clamp refresh rate."},
                      ClampCase{0, 1, nullptr, "Too big: %1% asked %2%", 7, 1, "Too big: /x asked 7"},
                      ClampCase{0, 100, nullptr, nullptr, 42, 42, nullptr},
                      // NaN passes both limit tests unchanged.
                      ClampCase{0, 100, nullptr, nullptr, kNaN, kNaN, nullptr}));

TEST_F(ParamTest, IntegerClampTextsAndRepeatedOutOfRangeSets) {
  long long member = 100;
  std::shared_ptr<ModuleParamInt> p;
  factory().makeIntRef(p, "x", &member, ModuleParam::kSettable, {0, 100}, count);
  read();
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    p->setInt(1000);
    EXPECT_TRUE(log.hasLine("warning", "Module parameter /x clamped from 1000 to 100")) << log.text();
    EXPECT_EQ(p->getInt(), 100);
    EXPECT_TRUE(p->hasChanged()) << "marked changed on every clamped set";
    read();
  }
  EXPECT_EQ(callbacks, 0) << "the bound member did not change";
  p->setInt(-7);
  EXPECT_TRUE(log.hasLine("warning", "Module parameter /x clamped from -7 to 0"));
  EXPECT_EQ(member, 0);
  EXPECT_EQ(callbacks, 1);
}

// A double set to an integer parameter (as the C interface and qvDAQ send numbers) is logged and
// warned with the value as given, and clamps only what its truncation leaves outside the range.
TEST_F(ParamTest, DoubleSetsOfAnIntegerNameTheValueGiven) {
  struct Case {
    double request;
    int64_t stored;
    const char* text;  // nullptr: no warning
  };
  const std::vector<Case> cases{
      {2.7, 1, "Module parameter /x clamped from 2.7 to 1"},
      {-0.5, 0, nullptr},
      {-1.25, 0, "Module parameter /x clamped from -1.25 to 0"},
      {1.5, 1, nullptr},
      {1e30, 1, "Module parameter /x clamped from 1e+30 to 1"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<ModuleParamInt> p;
    factory().makeInt(p, "x", 0, ModuleParam::kSettable, {0, 1});
    LogCapture log;
    const std::optional<std::string> note = p->takeFromCaller(c.request);
    EXPECT_EQ(p->getInt(), c.stored) << c.request;
    if (c.text != nullptr) {
      EXPECT_TRUE(log.hasLine("warning", c.text)) << c.request << ": " << log.text();
      EXPECT_EQ(note.value_or("<none>"), c.text) << "the warning says what the log says";
    } else {
      EXPECT_FALSE(log.contains("clamped")) << c.request << ": " << log.text();
      EXPECT_FALSE(note.has_value()) << c.request << ": " << *note;
    }
    registry.clear();
  }
}

// A caller's set warns once its callback has run, naming what the parameter then holds: a module
// that corrects a value to fit its other settings says so with the value a get returns.
TEST_F(ParamTest, ACallersSetNamesTheValueHeldAfterTheCallback) {
  struct Case {
    bool integer;
    uint32_t flags;
    double min;
    double request;
    double correctedTo;  // what the callback writes; NaN: nothing
    double held;
    const char* text;  // nullptr: no warning
  };
  const std::vector<Case> cases{
      {false, ModuleParam::kSettable, 0, -1, kNaN, 0, "Module parameter /x clamped from -1 to 0"},
      {false, ModuleParam::kSettable, 0, -1, 3.5e-8, 3.5e-8, "Module parameter /x clamped from -1 to 3.5e-08"},
      {false, ModuleParam::kSettable, 0, 0, 3.5e-8, 3.5e-8, "Module parameter /x clamped from 0 to 3.5e-08"},
      {false, ModuleParam::kSettable, 0, 2, kNaN, 2, nullptr},
      {true, ModuleParam::kSettable, 0, 0, 8, 8, "Module parameter /x clamped from 0 to 8"},
      {true, ModuleParam::kSettable, 0, 1e300, kNaN, 100, "Module parameter /x clamped from 1e+300 to 100"},
      {true, ModuleParam::kSettable, kIntMin, 1e300, kNaN, 100, "Module parameter /x clamped from 1e+300 to 100"},
      // A request that the callback served reads 0 without having been undone.
      {true, ModuleParam::kSettable | ModuleParam::kRequest, 0, 1, 0, 0, nullptr},
      {true, ModuleParam::kSettable | ModuleParam::kRequest, 0, -4, kNaN, 0,
       "Module parameter /x clamped from -4 to 0"},
  };
  for (const Case& c : cases) {
    registry.clear();
    std::shared_ptr<ModuleParamInt> integer;
    std::shared_ptr<ModuleParamDouble> number;
    const auto correct = [&] {
      if (std::isnan(c.correctedTo)) return;
      if (integer) integer->setSilently(static_cast<int64_t>(c.correctedTo));
      if (number) number->setSilently(c.correctedTo);
    };
    LogCapture log;
    std::optional<std::string> note;
    if (c.integer) {
      factory().makeInt(integer, "x", 5, c.flags, {static_cast<int64_t>(c.min), 100}, correct);
      note = integer->takeFromCaller(c.request);
      EXPECT_EQ(integer->getInt(), static_cast<int64_t>(c.held)) << c.request;
    } else {
      factory().makeDouble(number, "x", 5, c.flags, {c.min, 100}, correct);
      note = number->takeFromCaller(c.request);
      EXPECT_EQ(number->getDouble(), c.held) << c.request;
    }
    if (c.text != nullptr) {
      EXPECT_EQ(note.value_or("<none>"), c.text);
      EXPECT_EQ(log.count("clamped"), 1u) << "one warning, after the callback: " << log.text();
      EXPECT_TRUE(log.hasLine("warning", c.text)) << log.text();
    } else {
      EXPECT_FALSE(note.has_value()) << c.request << ": " << *note;
      EXPECT_FALSE(log.contains("clamped")) << log.text();
    }
  }
}

TEST_F(ParamTest, AnIntegerRefusesNaNAndTheInfinities) {
  std::shared_ptr<ModuleParamInt> p;
  factory().makeInt(p, "x", 0, ModuleParam::kSettable, {kIntMin, kIntMax});
  for (const double value : {kNaN, kInf, -kInf}) EXPECT_TRUE(p->refuses(value)) << value;
  for (const double value : {0.0, 1e300, -1e300, 2.5}) EXPECT_FALSE(p->refuses(value)) << value;
}

TEST_F(ParamTest, RepeatedOutOfRangeDoubleOnAVoidReferenceCallsBackEachTime) {
  std::shared_ptr<ModuleParamDouble> p;
  factory().makeDouble(p, "x", 100.0, ModuleParam::kSettable, {0, 100}, count);
  read();
  p->setDouble(1000);
  EXPECT_TRUE(p->hasChanged());
  read();
  p->setDouble(1000);
  EXPECT_TRUE(p->hasChanged());
  EXPECT_EQ(p->getDouble(), 100);
  EXPECT_EQ(callbacks, 2);
}

// --- Conversions between value kinds -------------------------------------------------------------------

struct IntFromDouble {
  double request;
  int64_t stored;
};

class IntFromDoubleTest : public ParamTest, public ::testing::WithParamInterface<IntFromDouble> {};

TEST_P(IntFromDoubleTest, TruncatesTowardZero) {
  std::shared_ptr<ModuleParamInt> p;
  factory().makeInt(p, "n", 77, ModuleParam::kSettable, {kIntMin, kIntMax});
  p->setDouble(GetParam().request);
  EXPECT_EQ(p->getInt(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Table, IntFromDoubleTest,
                         ::testing::Values(IntFromDouble{2.9, 2}, IntFromDouble{-2.9, -2}, IntFromDouble{0.999, 0},
                                           IntFromDouble{1e300, kIntMax}, IntFromDouble{-kInf, kIntMin},
                                           IntFromDouble{kNaN, 0}, IntFromDouble{9007199254740993.0, 9007199254740992}));

struct StringFromNumber {
  bool isDouble;
  double number;
  int64_t integer;
  const char* text;
};

class StringFromNumberTest : public ParamTest, public ::testing::WithParamInterface<StringFromNumber> {};

TEST_P(StringFromNumberTest, FormatsLikeAnOutputStream) {
  std::shared_ptr<ModuleParamString> p;
  factory().makeString(p, "s", "", ModuleParam::kSettable);
  const StringFromNumber& c = GetParam();
  if (c.isDouble) {
    p->setDouble(c.number);
  } else {
    p->setInt(c.integer);
  }
  EXPECT_EQ(p->getString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, StringFromNumberTest,
                         ::testing::Values(StringFromNumber{true, 0.1, 0, "0.1"}, StringFromNumber{true, 1e20, 0, "1e+20"},
                                           StringFromNumber{true, 1234567.0, 0, "1.23457e+06"},
                                           StringFromNumber{true, -0.5, 0, "-0.5"}, StringFromNumber{false, 0, 42, "42"},
                                           StringFromNumber{false, 0, -9, "-9"}));

TEST_F(ParamTest, DoubleFromIntegerTakesTheNearestDouble) {
  std::shared_ptr<ModuleParamDouble> p;
  factory().makeDouble(p, "x", 0, ModuleParam::kSettable, {-kInf, kInf});
  p->setInt(3);
  EXPECT_EQ(p->getDouble(), 3.0);
  p->setInt((int64_t{1} << 53) + 1);
  EXPECT_EQ(p->getDouble(), 9007199254740992.0);
}

// --- Value references ----------------------------------------------------------------------------------

struct NarrowCase {
  int64_t request;
  int64_t parameter;  // what the parameter keeps
  int64_t member;     // what the member receives, as a 64-bit number
};

template <typename M>
void expectNarrowing(ParamTest& t, const NarrowCase& c) {
  M member{};
  std::shared_ptr<ModuleParamInt> p;
  t.factory().makeIntRef(p, "n", &member, ModuleParam::kSettable, {kIntMin, kIntMax});
  p->setInt(c.request);
  EXPECT_EQ(p->getInt(), c.parameter) << "request " << c.request;
  EXPECT_EQ(static_cast<int64_t>(member), c.member) << "request " << c.request;
}

TEST_F(ParamTest, IntegerReferencesNarrowAsTheirMembersNeed) {
  const int64_t twoTo32 = int64_t{1} << 32;
  for (const NarrowCase& c : {NarrowCase{-5, 0, 0}, NarrowCase{5000000000, 4294967295, 4294967295}, NarrowCase{7, 7, 7}}) {
    expectNarrowing<unsigned int>(*this, c);
    expectNarrowing<unsigned long>(*this, c);
  }
  expectNarrowing<int>(*this, {twoTo32 + 5, twoTo32 + 5, 5});
  expectNarrowing<int>(*this, {-1, -1, -1});
  expectNarrowing<bool>(*this, {2, 2, 1});
  expectNarrowing<long long>(*this, {kIntMax, kIntMax, kIntMax});
}

// Only the gaps between the options are refused; values beyond them are left to the limits.
TEST(ParamOptionsTest, ValuesBetweenOptionsAreRefusedAndTheOptionsAndTheirOutsideAreNot) {
  const auto refuses = isBetweenOptions<1, 2, 4>;
  EXPECT_TRUE(refuses(3));
  for (const int64_t taken : {kIntMin, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{4}, int64_t{5}, kIntMax}) {
    EXPECT_FALSE(refuses(taken)) << taken;
  }
  const auto modes = isBetweenOptions<0, 1, 2, 3, 4, 5, 6, 7, 8, 16>;
  for (int64_t v = -1; v <= 17; ++v) EXPECT_EQ(modes(v), v > 8 && v < 16) << v;
}

TEST_F(ParamTest, ABoolMemberThatStaysTrueFiresNoCallback) {
  bool member = false;
  std::shared_ptr<ModuleParamInt> p;
  factory().makeIntRef(p, "b", &member, ModuleParam::kSettable, {kIntMin, kIntMax}, count);
  p->setInt(1);
  p->setInt(2);
  EXPECT_EQ(p->getInt(), 2);
  EXPECT_TRUE(member);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamTest, DoubleEqualWithinTheRelativeToleranceChangesNothing) {
  double member = 1.0 + 1e-13;
  std::shared_ptr<ModuleParamDouble> p;
  factory().makeDoubleRef(p, "d", &member, member, ModuleParam::kSettable, {-kInf, kInf}, count);
  read();
  p->setDouble(1.0);
  EXPECT_EQ(p->getDouble(), 1.0) << "the parameter stores the request";
  EXPECT_EQ(member, 1.0 + 1e-13) << "the reference is not called";
  EXPECT_FALSE(p->hasChanged());
  EXPECT_EQ(callbacks, 0);
  p->setDouble(2.0);
  EXPECT_EQ(member, 2.0);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamTest, StringSetsReachTheReferenceOnlyWhenTheTextDiffers) {
  std::string member = "a";
  std::shared_ptr<ModuleParamString> p;
  factory().makeStringRef(p, "s", &member, "a", ModuleParam::kSettable, count);
  read();
  p->setString("a");
  EXPECT_FALSE(p->hasChanged());
  p->setString("b");
  EXPECT_EQ(member, "b");
  EXPECT_TRUE(p->hasChanged());
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamTest, AStringParameterTakesWhatItsKindNames) {
  std::shared_ptr<ModuleParamString> p;
  factory().makeString(p, "s", "", ModuleParam::kSettable);
  const struct {
    ModuleTextKind kind;
    std::string taken;
    std::string refused;
    std::string message;
  } cases[] = {
      {ModuleTextKind::kFileName, std::string(255, 'n'), std::string(256, 'n'),
       "The value of m/s '" + std::string(50, 'n') +
           "... (256 bytes)' is too long: a name in a folder takes at most 255 bytes."},
      {ModuleTextKind::kFolder, "/tmp/" + std::string(255, 'd'), "/" + std::string(4095, 'd'),
       "The value of m/s '/" + std::string(49, 'd') +
           "... (4096 bytes)' is too long: a path takes at most 4095 bytes."},
      {ModuleTextKind::kText, std::string(kMaxModuleTextBytes, 't'), std::string(kMaxModuleTextBytes + 1, 't'),
       "The value of m/s is too long (67108865 bytes): a value takes at most 67108864 bytes."},
  };
  for (const auto& c : cases) {
    p->setTextKind(c.kind);
    EXPECT_EQ(messageOf([&] { p->refuseUnfit(c.taken, "m/s"); }), "<no exception>");
    const Failure failure = failureOf([&] { p->refuseUnfit(c.refused, "m/s"); });
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.code, QV_ERROR_LENGTH);
  }
}

TEST_F(ParamTest, SilentSetsNeverCallBackAndSetValueOnlyBypassesLimitsAndReference) {
  long long member = 0;
  std::shared_ptr<ModuleParamInt> p;
  factory().makeIntRef(p, "n", &member, ModuleParam::kSettable, {0, 10}, count);
  p->setSilently(5);
  EXPECT_EQ(member, 5);
  EXPECT_EQ(callbacks, 0);
  read();
  p->setValueOnly(50);
  EXPECT_EQ(p->getInt(), 50);
  EXPECT_EQ(member, 5);
  EXPECT_TRUE(p->hasChanged());
  EXPECT_EQ(callbacks, 0);
}

TEST_F(ParamTest, DeprecationNoteForPublicAndStringSetsOnly) {
  const std::string note =
      "Module parameter /old is deprecated. See the Tessora Programming Manual for more information.";
  std::shared_ptr<ModuleParamInt> n;
  std::shared_ptr<ModuleParamString> s;
  factory().makeInt(n, "old", 0, ModuleParam::kDeprecated, {kIntMin, kIntMax});
  LogCapture log;
  n->setSilently(3);
  EXPECT_FALSE(log.contains("deprecated"));
  n->setInt(4);
  EXPECT_TRUE(log.hasLine("warning", note)) << log.text();
  factory().makeString(s, "old", "", ModuleParam::kDeprecated);
  log.clear();
  s->set(std::string("quiet"), true);
  EXPECT_TRUE(log.hasLine("warning", note)) << "also for a silent string set";
}

TEST_F(ParamTest, RegisteringASecondParameterOfAPathReplacesTheFirst) {
  std::shared_ptr<ModuleParamInt> first;
  std::shared_ptr<ModuleParamInt> second;
  factory().makeInt(first, "n", 1, ModuleParam::kSettable, {kIntMin, kIntMax});
  factory().makeInt(second, "n", 2, ModuleParam::kSettable, {kIntMin, kIntMax});
  EXPECT_EQ(registry.at("/n"), second);
  EXPECT_EQ(first->getInt(), 1) << "the module's own pointer keeps the first alive";
  EXPECT_TRUE(second->isSubscribed());
}

// --- Reads and change tracking --------------------------------------------------------------------------

TEST_F(ParamTest, ANewParameterIsReadOnceAndAgainAfterASet) {
  std::shared_ptr<ModuleParamDouble> p;
  factory().makeDouble(p, "d", 2.5, ModuleParam::kSettable, {-kInf, kInf});
  CoreNodeTree first = read();
  ASSERT_EQ(first.count("/d"), 1u);
  EXPECT_EQ(doubleOf(first, "/d"), 2.5);
  EXPECT_EQ(first.at("/d")->lastTimestamp(), 1u) << "stamped with the read number";
  EXPECT_EQ(read().count("/d"), 0u);
  p->setDouble(3.5);
  CoreNodeTree third = read();
  ASSERT_EQ(third.count("/d"), 1u);
  EXPECT_EQ(doubleOf(third, "/d"), 3.5);
  EXPECT_EQ(third.at("/d")->lastTimestamp(), 3u);
  p->unsubscribe();
  p->setDouble(4.5);
  EXPECT_EQ(read().count("/d"), 0u) << "an unsubscribed parameter is not read";
}

// Sets from the caller's thread while the module thread reads: every read after the last set
// reports it (ThreadSanitizer runs this group, and reports a change marked outside the mutex).
TEST_F(ParamTest, ASetDuringReadsIsReportedByALaterRead) {
  std::shared_ptr<ModuleParamInt> n;
  factory().makeInt(n, "n", 0, ModuleParam::kSettable, {kIntMin, kIntMax});
  std::atomic<bool> setting{true};
  std::jthread setter([&] {
    for (int64_t i = 1; i <= 2000; ++i) n->setInt(i);
    setting = false;
  });
  int64_t lastRead = 0;
  bool sawEnd = false;
  while (!sawEnd) {
    const bool done = !setting;
    CoreNodeTree tree = read();
    if (tree.count("/n") != 0) {
      lastRead = dynamic_cast<const qvData<CoreInteger>&>(*tree.at("/n")).lastChunk().samples.back().value;
    }
    sawEnd = done;
  }
  EXPECT_EQ(lastRead, 2000);
}

TEST_F(ParamTest, NodeValuesOfEachClass) {
  std::shared_ptr<ModuleParamInt> n;
  std::shared_ptr<ModuleParamString> s;
  std::shared_ptr<ModuleParamCoreAdvisorWave> w;
  std::shared_ptr<ModuleParamVector<double>> v;
  factory().makeInt(n, "n", -3, ModuleParam::kSettable, {kIntMin, kIntMax});
  factory().makeString(s, "s", "text", ModuleParam::kSettable);
  factory().makeAdvisorWave(w, "w", ModuleParam::kSettable);
  factory().makeVector(v, "v", {1.5, -2.0}, ModuleParam::kSettable);
  EXPECT_EQ(dynamic_cast<qvData<CoreInteger>&>(*n->makeNodeValue()).lastChunk().samples.back().value, -3);
  EXPECT_EQ(dynamic_cast<qvData<std::string>&>(*s->makeNodeValue()).lastChunk().samples.back(), "text");
  auto wave = w->makeNodeValue();
  EXPECT_TRUE(wave->timestamped());
  EXPECT_EQ(wave->lastChunkHeader()->flags & 0x10, 0x10u);
  EXPECT_TRUE(w->isReadOnly()) << "advisor waves are always read-only";
  EXPECT_EQ(w->typeName(), "QVAdvisorWave");
  const CoreAdvisorWave::Signals before = w->getWave().getSignals();
  w->setDouble(5);
  EXPECT_EQ(w->getWave().getSignals(), before) << "numbers do not reach an advisor wave";
  const std::shared_ptr<QvNode> vectorNode = v->makeNodeValue();
  const CoreVectorData& record = dynamic_cast<qvData<CoreVectorData>&>(*vectorNode).lastChunk().samples.back();
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(record.elementCount(), 2u);
  EXPECT_THAT((std::vector<std::string>{n->typeName(), s->typeName(), v->typeName()}),
              ::testing::ElementsAre("Integer (64 bit)", "String", "QVVectorData"));
}

TEST_F(ParamTest, VectorSetsCompareElementByElement) {
  std::shared_ptr<ModuleParamVector<double>> v;
  factory().makeVector(v, "v", {0.0, 1.0}, ModuleParam::kSettable, count);
  read();
  v->set(std::vector<double>{-0.0, 1.0}, false);
  EXPECT_FALSE(v->hasChanged()) << "-0 equals +0";
  EXPECT_EQ(callbacks, 0);
  v->set(std::vector<double>{kNaN}, false);
  v->set(std::vector<double>{kNaN}, false);
  EXPECT_EQ(callbacks, 2) << "a NaN element never compares equal";
  v->set(3.0, false);
  EXPECT_THAT(v->getVector(), ::testing::ElementsAre(3.0));
  EXPECT_EQ(callbacks, 2) << "a scalar set overwrites the elements silently";
}

TEST_F(ParamTest, VectorSetsMarkEveryStoredValueAndCallBackUnlessSuppressed) {
  std::shared_ptr<ModuleParamVector<double>> v;
  factory().makeVector(v, "v", std::vector<double>(40, 0.0), ModuleParam::kSettable, count);
  read();
  struct Step {
    std::vector<double> value;
    bool suppress;
    bool marked;
    int callbacks;
  };
  for (const Step& step : std::vector<Step>{
           {std::vector<double>(40, 0.0), false, false, 0},  // equal: nothing happens
           {{1.0, 2.0}, true, true, 0},                     // suppressed: stored and marked only
           {{1.0, 2.0}, false, false, 0},                   // equal again
           {{kNaN, 2.0}, false, true, 1},                   // a change
           {{kNaN, 2.0}, false, true, 2},                   // NaN never equals, even bit for bit
       }) {
    v->set(std::vector<double>(step.value), step.suppress);
    EXPECT_EQ(v->hasChanged(), step.marked) << step.value.size() << " elements";
    EXPECT_EQ(callbacks, step.callbacks);
    read();
  }
  EXPECT_EQ(v->getVector().size(), 2u);
  v->set(std::vector<double>(40, 1.0), false);
  v->set(2.5, false);
  EXPECT_EQ(v->getVector(), std::vector<double>(40, 2.5)) << "a scalar overwrites every element, keeping the length";
  v->set(std::vector<double>{}, false);
  v->set(int64_t{7}, false);
  EXPECT_TRUE(v->getVector().empty()) << "an empty value stays empty";
}

// --- Rollback of a failed set ---------------------------------------------------------------------

// A set's callback changes a parameter of each kind and then the set fails: the rollback puts back
// each one's first value, into its bound member too, without a callback, and leaves alone what
// another thread changed meanwhile and what it never touched.
TEST_F(ParamTest, ARollbackPutsBackWhatTheSetAndItsCallbacksChangedOfEveryKind) {
  long long integerMember = 1;
  double doubleMember = 0.5;
  std::string textMember = "before";
  // The one set, one that another thread sets meanwhile, and one nobody sets.
  std::shared_ptr<ModuleParamInt> integer, otherThreads, untouched;
  std::shared_ptr<ModuleParamDouble> number;
  std::shared_ptr<ModuleParamString> text;
  std::shared_ptr<ModuleParamVector<double>> vector;
  std::shared_ptr<ModuleParamCoreAdvisorWave> wave;
  const ModuleParamFactory f = factory();
  f.makeIntRef(integer, "integer", &integerMember, ModuleParam::kSettable, {kIntMin, kIntMax}, [&] {
    ++callbacks;
    number->set(2.5, false);
    text->setString("after");
    vector->set(std::vector<double>{9.0}, false);
    vector->set(7.0, false);
    wave->setWave(CoreAdvisorWave(0, 0, {3.0}, {0.0}, {0.0}));
    integer->setSilently(integerMember + 1);
  });
  f.makeDoubleRef(number, "number", &doubleMember, doubleMember, ModuleParam::kSettable, {-kInf, kInf}, count);
  f.makeStringRef(text, "text", &textMember, textMember, ModuleParam::kSettable, count);
  f.makeVector(vector, "vector", {1.0, 2.0}, ModuleParam::kSettable, count);
  f.makeAdvisorWave(wave, "wave", ModuleParam::kReadOnly);
  f.makeInt(otherThreads, "other", 0, ModuleParam::kSettable, {kIntMin, kIntMax});
  f.makeInt(untouched, "untouched", 4, ModuleParam::kSettable, {kIntMin, kIntMax});
  wave->setWave(CoreAdvisorWave(0, 0, {1.0, 2.0}, {0.5, 0.25}, {-0.5, -0.25}));
  for (auto& [path, param] : registry) param->subscribe();
  read();
  {
    detail::ParamRollback rollback;
    integer->setInt(5);
    std::thread([&] { otherThreads->setInt(8); }).join();
    ASSERT_EQ(integer->getInt(), 6);
    ASSERT_EQ(textMember, "after");
    ASSERT_EQ(callbacks, 4);
    read();
    rollback.restore();
  }
  EXPECT_EQ(callbacks, 4) << "the rollback calls no callback";
  EXPECT_EQ(integer->getInt(), 1);
  EXPECT_EQ(integerMember, 1);
  EXPECT_EQ(number->getDouble(), 0.5);
  EXPECT_EQ(doubleMember, 0.5);
  EXPECT_EQ(text->getString(), "before");
  EXPECT_EQ(textMember, "before");
  EXPECT_EQ(vector->getVector(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(wave->getWave().getSignals().at("grid"), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(otherThreads->getInt(), 8) << "another thread's set is not this set's change";
  EXPECT_EQ(untouched->getInt(), 4);
  // A read after the rollback reports what it put back, and only that.
  std::vector<std::string> reported;
  for (const auto& [path, node] : read()) reported.push_back(path);
  EXPECT_THAT(reported, ::testing::UnorderedElementsAre("/integer", "/number", "/text", "/vector", "/wave"));
  // Closed, the journal keeps nothing: later sets stand.
  integer->setSilently(3);
  EXPECT_EQ(integer->getInt(), 3);
}

// A journal opened inside another hands what it kept to the outer one, which keeps its own
// older values.
TEST_F(ParamTest, AnInnerRollbackHandsItsValuesToTheOuterOne) {
  std::shared_ptr<ModuleParamInt> first;
  std::shared_ptr<ModuleParamInt> second;
  factory().makeInt(first, "first", 1, ModuleParam::kSettable, {kIntMin, kIntMax});
  factory().makeInt(second, "second", 10, ModuleParam::kSettable, {kIntMin, kIntMax});
  detail::ParamRollback outer;
  first->setInt(2);
  {
    detail::ParamRollback inner;
    first->setInt(3);
    second->setInt(20);
  }
  outer.restore();
  EXPECT_EQ(first->getInt(), 1);
  EXPECT_EQ(second->getInt(), 10);
}

}  // namespace
}  // namespace quvane::test
