#include "quvane/kadrel_backend/timing_analysis.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"

namespace quvane::kadrel {
namespace {

using Asm = AsmList::Asm;
using namespace opcodes;

constexpr int32_t kTimerTrigger = 0x20000000;

Assembler raw(int32_t opcode, int32_t regD, int32_t regB, int32_t regA, std::vector<int32_t> immediates = {},
              std::string label = {}) {
  Assembler a(opcode);
  a.regD = regD;
  a.regB = regB;
  a.regA = regA;
  a.immediates = std::move(immediates);
  a.label = std::move(label);
  return a;
}

// A list built with the command builders, each entry tagged with its report element, and a
// report graph to receive the simulated delays.
class TimingAnalysisTest : public ::testing::Test {
 protected:
  explicit TimingAnalysisTest(uint32_t deviceType = 1)
      : constants(getDeviceConstants(deviceType)), commands(deviceType, nullptr) {
    reset();
  }

  void reset() {
    list.clear();
    report.emplace(constants);
  }

  void add(const Asm& entry, int32_t element) {
    list.push_back(entry);
    list.back().elementId = element;
  }
  void add(const std::vector<Asm>& entries, int32_t element) {
    for (const Asm& entry : entries) add(entry, element);
  }
  void add(const Assembler& record, int32_t element) { add(Asm(record, 0), element); }
  void label(const std::string& name) { list.push_back(commands.label(name)); }

  void graph(std::initializer_list<int32_t> ids, std::initializer_list<std::pair<int32_t, int32_t>> links) {
    for (int32_t id : ids) report->addElement({id, 0, "", "main", id});
    for (auto [source, target] : links) {
      report->openLink({source, 0, "", "main", 0}, "", 0);
      report->closeLink({target, 0, "", "main", 0}, 0);
    }
  }

  const TimingReport::Link& link(int32_t source, int32_t target) const {
    for (const auto& l : report->links()) {
      if (l.source == source && l.target == target) return l;
    }
    throw std::runtime_error("no link " + std::to_string(source) + " to " + std::to_string(target));
  }
  Delay delayOf(int32_t source, int32_t target) const {
    const auto& l = link(source, target);
    return {l.min, l.max, static_cast<int32_t>(l.kind)};
  }
  bool recorded(int32_t source, int32_t target) const { return link(source, target).min != -1; }

  // Runs a fresh analysis from the first element; returns it for its final state.
  std::unique_ptr<TimingAnalysis> run(int32_t element = -1) {
    auto analysis = std::make_unique<TimingAnalysis>(constants, list);
    analysis->simulate(*report, 0, Delay{}, element);
    return analysis;
  }
  std::string failure() {
    try {
      run();
    } catch (const TimingAnalysisException& e) {
      return e.what();
    }
    return "no exception";
  }

  DeviceConstants constants;
  std::optional<TimingReport> report;  // a report cannot be reassigned: it keeps the constants
  AsmCommands commands;
  std::vector<Asm> list;
};

class NewerGenerationTimingTest : public TimingAnalysisTest {
 protected:
  NewerGenerationTimingTest() : TimingAnalysisTest(8) {}
};

TEST_F(TimingAnalysisTest, ElementChangesHandOverTheCyclesSinceTheLastChange) {
  graph({1, 5, 7}, {{1, 5}, {5, 7}});
  add(commands.NOP(), 5);
  add(commands.ADDI(1, 0, 3), 5);
  add(commands.WTRIG(1, 1), 7);  // its cycles are never reported: the list ends after it
  run(1);
  EXPECT_EQ(delayOf(1, 5), (Delay{0, 0, delayExact}));
  EXPECT_EQ(link(1, 5).count, 1);
  EXPECT_EQ(delayOf(5, 7), (Delay{2, 0, delayExact}));
  EXPECT_EQ(link(5, 7).count, 1);
}

TEST_F(TimingAnalysisTest, NegativeElementStartsAtTheReportsFirstElementAndEmptyReportIsLeftAlone) {
  add(commands.NOP(), 2);
  EXPECT_NO_THROW(run());  // no element to measure from
  EXPECT_TRUE(report->links().empty());

  graph({4, 2}, {{4, 2}});
  list.insert(list.begin(), commands.NOP());
  list.front().elementId = 4;
  run();
  EXPECT_EQ(delayOf(4, 2), (Delay{1, 0, delayExact}));
}

TEST_F(TimingAnalysisTest, RemovedRecordsChangeNoElement) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}, {1, 3}});
  add(commands.NOP(), 1);
  Asm removed = commands.NOP();
  removed.assembler.opcode = kPlaceholder;
  add(removed, 2);
  add(commands.NOP(), 3);
  run();
  EXPECT_FALSE(recorded(1, 2));
  EXPECT_EQ(delayOf(1, 3), (Delay{1, 0, delayExact}));
}

TEST_F(TimingAnalysisTest, CountedLoopRunsItsBodyOnceForEachCount) {
  for (int32_t count : {1, 3, 7, 1000}) {
    SCOPED_TRACE(count);
    reset();
    graph({1, 2, 3}, {{1, 2}, {2, 3}});
    add(commands.ADDI(1, 0, count), 1);
    label("loop");  // neither "true" nor "end": the counter decides
    add(commands.ADDI(1, 1, -1), 2);
    add(commands.BRNZ(1, "loop", false), 2);
    add(commands.END(), 3);
    const auto analysis = run();
    EXPECT_EQ(delayOf(2, 3), (Delay{4 * count, 0, delayExact}));  // addi 1 + brnz 3 per pass
    EXPECT_EQ(analysis->registers()[1], (RegisterState{0, false}));
  }
}

TEST_F(TimingAnalysisTest, BranchOutOfVisitsEndsThePathOnItsThousandAndFirstArrival) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.ADDI(1, 0, 1001), 1);
  label("loop");
  add(commands.ADDI(1, 1, -1), 2);
  add(commands.BRNZ(1, "loop", false), 2);
  add(commands.END(), 3);
  run();
  EXPECT_FALSE(recorded(2, 3));
}

TEST_F(TimingAnalysisTest, UnknownLoopConditionForksAtEveryArrivalUntilTheBudgetIsSpent) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.LD(1, 40), 1);
  label("loop");
  add(commands.NOP(), 2);
  add(commands.BRNZ(1, "loop", false), 2);
  add(commands.END(), 3);
  run();
  // One leaving way per arrival, 1000 arrivals, each 4 cycles longer than the one before.
  EXPECT_EQ(link(2, 3).count, 1000);
  EXPECT_EQ(delayOf(2, 3), (Delay{4, 4000, delayRange}));
}

TEST_F(TimingAnalysisTest, KnownConditionsPickOneWay) {
  struct Case {
    int32_t opcode;
    int32_t value;
    bool taken;
  };
  const Case cases[] = {{kBrz, 0, true},  {kBrz, 5, false},  {kBrnz, 0, false}, {kBrnz, -2, true},
                        {kBrgz, 0, true}, {kBrgz, 9, true},   {kBrgz, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Assembler::opcodeName(c.opcode) + " " + std::to_string(c.value));
    reset();
    graph({1, 2, 3}, {{1, 2}, {1, 3}, {2, 3}});
    add(commands.ADDI(1, 0, c.value), 1);
    add(raw(c.opcode, -1, -1, 1, {}, "target"), 1);
    add(commands.NOP(), 2);
    label("target");
    add(commands.NOP(), 3);
    run();
    EXPECT_EQ(recorded(1, 2), !c.taken);
    if (c.taken) {
      EXPECT_EQ(delayOf(1, 3), (Delay{4, 0, delayExact}));
    }
  }
}

TEST_F(TimingAnalysisTest, UnknownConditionTakesTheUntakenWayFirstAndRestoresTheModelAfterIt) {
  graph({1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}});
  add(commands.LD(1, 40), 1);
  add(commands.BRNZ(1, "skip", false), 1);
  add(commands.ADDI(5, 0, 7), 2);
  add(commands.CWVF(3), 2);
  add(commands.WVF(1, 0, 1024), 2);
  add(commands.JMP("out", false), 2);
  label("skip");
  add(commands.WWVF(), 3);  // no play in this way: the untaken way's play must not show
  label("out");
  add(commands.END(), 4);
  const auto analysis = run();
  EXPECT_EQ(delayOf(1, 2), (Delay{4, 0, delayExact}));
  EXPECT_EQ(delayOf(1, 3), (Delay{4, 0, delayExact}));
  EXPECT_EQ(delayOf(2, 4), (Delay{1 + 1 + 1 + 3, 0, delayExact}));  // this generation jumps by "brz" 
  EXPECT_EQ(delayOf(3, 4), (Delay{1, 0, delayExact}));
  EXPECT_EQ(analysis->registers()[5], (RegisterState{-1, true}));  // the taken way ran last
  // ld and brnz, the untaken way's six records, the taken way's four.
  EXPECT_EQ(analysis->iterationCount(), 2 + 6 + 4);
}

TEST_F(TimingAnalysisTest, CompilerConditionLabelsAreExploredBothWaysUntilTheElementPlays) {
  struct Case {
    std::string label;
    int32_t reg;
    bool plays;
    bool bothWays;
  };
  const Case cases[] = {{"true3", 1, false, true},  {"end4", 1, false, true},  {"loop2", 1, false, false},
                        {"true3", 1, true, false},  {"end4", 1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + (c.plays ? " playing" : ""));
    reset();
    graph({1, 2, 3}, {{1, 2}, {1, 3}, {2, 3}});
    add(commands.ADDI(1, 0, 1), 1);
    if (c.plays) add(commands.WVF(1, 0, 0), 1);
    add(commands.BRZ(c.reg, c.label, false), 1);
    add(commands.NOP(), 2);
    label(c.label);
    add(commands.NOP(), 3);
    const auto analysis = run();
    EXPECT_TRUE(recorded(1, 2));  // R1 is 1: brz falls through
    EXPECT_EQ(recorded(1, 3), c.bothWays);
    EXPECT_EQ(analysis->registers()[1].unknown, c.bothWays);
  }
}

TEST_F(TimingAnalysisTest, JumpsAndBranchesOnRegisterZeroGoStraightToTheirLabel) {
  graph({1, 2, 3}, {{1, 2}, {1, 3}, {2, 3}});
  add(commands.BRZ(0, "end0", false), 1);  // "end" with register 0 is no condition
  add(commands.NOP(), 2);
  label("end0");
  add(commands.NOP(), 3);
  run();
  EXPECT_FALSE(recorded(1, 2));
  EXPECT_EQ(delayOf(1, 3), (Delay{3, 0, delayExact}));
}

TEST_F(TimingAnalysisTest, WaveformPlayDelaysTheNextPlay) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.CWVF(3), 1);  // both channels, rate 0
  add(commands.WVF(1, 0, 1024), 1);
  add(commands.WVF(1, 0, 1024), 2);
  add(commands.END(), 3);
  run();
  EXPECT_EQ(delayOf(1, 2), (Delay{2, 0, delayExact}));
  EXPECT_EQ(delayOf(2, 3), (Delay{32, 0, delayExact}));  // 31 left of the first play, one own cycle
}

TEST_F(TimingAnalysisTest, PlayLengthFollowsChannelsAndRate) {
  struct Case {
    int32_t configuration;
    int32_t samples;
    int64_t wait;  // of the wwvf right after the play
  };
  const Case cases[] = {
      {3, 1024, 32},          // two channels, rate 0
      {1, 1024, 64},          // one channel
      {2 | (3 << 2), 1024, 256},  // one channel, rate 3
      {3 | (15 << 2), 64, 32},    // rate 15
      {3, 8, 1},              // too short to register: only the wwvf's own cycle
      {0, 1024, 1},           // no channel: nothing plays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configuration) + " " + std::to_string(c.samples));
    reset();
    graph({1, 2, 3}, {{1, 2}, {2, 3}});
    add(commands.CWVF(c.configuration), 1);
    add(commands.WVFI(1, 0, c.samples), 1);
    add(commands.WWVF(), 2);
    add(commands.END(), 3);
    run();
    EXPECT_EQ(delayOf(2, 3), (Delay{c.wait, 0, delayExact}));
  }
}

TEST_F(TimingAnalysisTest, TimerStoreAndTimerTriggerWait) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.ADDI(2, 0, kTimerTrigger), 1);
  add(commands.ADDI(1, 0, 96), 1);
  add(commands.ST(1, 26), 1);
  add(commands.WTRIG(2, 2), 2);
  add(commands.END(), 3);
  run();
  EXPECT_EQ(delayOf(2, 3), (Delay{100, 0, delayExact}));  // 99 left of the timer's 100, one own cycle
}

TEST_F(TimingAnalysisTest, OtherTriggerWaitsHaveNoUpperBound) {
  struct Case {
    std::string what;
    int32_t triggerA;
    int32_t triggerB;
    bool timerFromLoad;
  };
  const Case cases[] = {{"other trigger", 5, 5, false},
                        {"timer with another trigger", kTimerTrigger, 5, false},
                        {"timer of unknown length", kTimerTrigger, kTimerTrigger, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    graph({1, 2}, {{1, 2}});
    add(commands.ADDI(3, 0, c.triggerA), 1);
    add(commands.ADDI(4, 0, c.triggerB), 1);
    if (c.timerFromLoad) add(commands.LD(1, 40), 1);
    add(commands.ST(1, 26), 1);
    add(commands.WTRIG(4, 3), 1);
    add(commands.NOP(), 2);
    run();
    const int64_t setup = static_cast<int64_t>(list.size()) - 2;  // one cycle each before the wtrig
    EXPECT_EQ(delayOf(1, 2), (Delay{setup + 1, 0, delayAtLeast}));
  }
}

TEST_F(TimingAnalysisTest, PrefetchWaitIsAnEstimate) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.PRF(1, 0, 160), 1);
  add(commands.NOP(), 1);
  add(commands.WPRF(), 2);
  add(commands.NOP(), 2);
  add(commands.END(), 3);
  run();
  EXPECT_EQ(delayOf(1, 2), (Delay{2, 0, delayExact}));
  EXPECT_EQ(delayOf(2, 3), (Delay{8 + 1 + 1, 0, delayAbout}));  // 10 less the two cycles spent
}

TEST_F(TimingAnalysisTest, RegisterOperationsWrapAtThirtyTwoBitsAndPassOnUnknown) {
  struct Case {
    std::string what;
    std::vector<Assembler> records;  // after R1 = 6, R2 = 3, R3 loaded (unknown 0)
    int32_t reg;
    RegisterState expected;
  };
  const auto alu = [](int32_t opcode, int32_t regB, int32_t regA) { return raw(opcode, -1, regB, regA); };
  const auto imm = [](int32_t opcode, int32_t regD, int32_t regA, int32_t v) { return raw(opcode, regD, -1, regA, {v}); };
  const std::vector<Case> cases = {
      {"addr", {alu(kAddr, 1, 2)}, 1, {9, false}},
      {"subr", {alu(kSubr, 2, 1)}, 2, {-3, false}},
      {"andr", {alu(kAndr, 1, 2)}, 1, {2, false}},
      {"orr", {alu(kOrr, 1, 2)}, 1, {7, false}},
      {"xnorr", {alu(kXnorr, 1, 2)}, 1, {5, false}},
      {"xorr", {alu(kXorr, 1, 2)}, 1, {5, false}},
      {"addr unknown", {alu(kAddr, 1, 3)}, 1, {6, true}},
      {"ssl", {alu(kSsl, 4, 1)}, 4, {12, false}},
      {"ssl in place", {alu(kSsl, 1, 0)}, 1, {12, false}},
      {"ssr sign kept", {imm(kAddi, 1, 0, -7), alu(kSsr, 1, 1)}, 1, {-4, false}},
      {"addi", {imm(kAddi, 4, 1, -10)}, 4, {-4, false}},
      {"addi wraps", {imm(kAddiu, 1, 0, 0x7FFFF), imm(kOri, 1, 1, 0xFFF), imm(kAddi, 1, 1, 1)}, 1, {INT32_MIN, false}},
      {"addiu", {imm(kAddiu, 4, 1, 2)}, 4, {8198, false}},
      {"andi", {imm(kAndi, 4, 1, 4)}, 4, {4, false}},
      {"andiu", {imm(kAndiu, 4, 0, 1)}, 4, {0, false}},
      {"ori", {imm(kOri, 4, 1, 1)}, 4, {7, false}},
      {"oriu", {imm(kOriu, 4, 1, 1)}, 4, {4102, false}},
      {"xnori", {imm(kXnori, 4, 1, 5)}, 4, {3, false}},
      {"xnoriu", {imm(kXnoriu, 4, 1, 1)}, 4, {4102, false}},
      {"addi of unknown", {imm(kAddi, 4, 3, 1)}, 4, {1, true}},
      {"register 0 stays zero", {imm(kAddi, 0, 1, 1), raw(kLd, 0, -1, -1, {40})}, 0, {0, false}},
      {"untouched", {}, 5, {-1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list.clear();
    add(commands.ADDI(1, 0, 6), -1);
    add(commands.ADDI(2, 0, 3), -1);
    add(commands.LD(3, 40), -1);
    for (const Assembler& record : c.records) add(record, -1);
    const auto analysis = run(1);
    EXPECT_EQ(analysis->registers()[static_cast<size_t>(c.reg)], c.expected);
  }
}

TEST_F(TimingAnalysisTest, ModelsOneRegisterMoreThanTheDeviceHas) {
  list.push_back(commands.NOP());
  TimingAnalysis analysis(constants, list);
  ASSERT_EQ(analysis.registers().size(), 17u);
  EXPECT_EQ(analysis.registers()[0], (RegisterState{0, false}));
  EXPECT_EQ(analysis.registers()[16], (RegisterState{-1, true}));
}

TEST_F(TimingAnalysisTest, RecordsTheModelCannotHoldFailWithTheirListingText) {
  const std::vector<Assembler> cases = {
      raw(kPrf, -1, 1, -1, {16}),     raw(kWvf, -1, -1, 0, {8}),       raw(kWvfi, -1, -1, 0, {8}),
      raw(kAddi, -1, -1, 1, {1}),     raw(kAddi, 1, -1, -1, {1}),      raw(kAddr, -1, -1, 1),
      raw(kSsl, -1, 1, -1),           raw(kLd, -1, -1, -1, {40}),      raw(kWtrig, -1, 1, -1),
      raw(kBrnz, -1, -1, -1, {}, "x"), raw(kSt, -1, -1, -1, {26}),     raw(kAddi, 17, -1, 1, {1}),
      raw(kAddr, -1, 1, 40),          raw(kWvfs, -1, 2, 1, {0}),       raw(kWvfs, -1, 0, -1, {0}),
  };
  for (const Assembler& record : cases) {
    SCOPED_TRACE(Assembler::toString(record));
    list.clear();
    graph({1}, {});
    label("x");
    add(record, 1);
    EXPECT_EQ(failure(), Assembler::toString(record));
  }
}

TEST_F(TimingAnalysisTest, MissingBranchTargetNamesTheLabel) {
  graph({1}, {});
  add(commands.JMP("nowhere", false), 1);
  EXPECT_EQ(failure(), "label 'nowhere' not found");

  // A forked branch looks its target up only after its untaken way has run.
  reset();
  graph({1, 2}, {{1, 2}});
  add(commands.LD(1, 40), 1);
  add(commands.BRNZ(1, "gone", false), 1);
  add(commands.NOP(), 2);
  EXPECT_EQ(failure(), "label 'gone' not found");
  EXPECT_TRUE(recorded(1, 2));
}

TEST_F(TimingAnalysisTest, EndlessPlayingLoopStopsAtTheIterationLimit) {
  graph({1, 2}, {{1, 2}});
  add(commands.NOP(), 1);
  label("loop");
  add(commands.WVF(1, 0, 32), 2);
  add(commands.JMP("loop", false), 2);
  TimingAnalysis analysis(constants, list);
  try {
    analysis.simulate(*report, 0, Delay{}, -1);
    FAIL() << "no exception";
  } catch (const TimingAnalysisException& e) {
    EXPECT_STREQ(e.what(), "Ops! Sorry, your simulation didn't reach an end");
  }
  EXPECT_EQ(analysis.iterationCount(), TimingAnalysis::kIterationLimit);
  EXPECT_TRUE(recorded(1, 2));
}

TEST_F(TimingAnalysisTest, PlayingLoopOnAnUnknownConditionForksWithoutExhaustingTheStack) {
  // The untaken way of every fork loops back and forks again, and a playing element keeps its
  // budget: hundreds of thousands of taken ways wait at once, more than a recursive walk holds.
  graph({1, 2}, {{1, 2}});
  add(commands.LD(1, 40), 1);
  label("loop");
  add(commands.WVF(1, 0, 32), 2);
  add(commands.BRNZ(1, "skip", false), 2);
  add(commands.NOP(), 2);
  label("skip");
  add(commands.JMP("loop", false), 2);
  EXPECT_EQ(failure(), "Ops! Sorry, your simulation didn't reach an end");
}

TEST(TimingAnalysisExceptionTest, EmptyMessageNamesTheClass) {
  EXPECT_STREQ(TimingAnalysisException("").what(), "TimingAnalysis Exception");
  EXPECT_STREQ(TimingAnalysisException("x").what(), "x");
  const std::exception& base = TimingAnalysisException("");
  EXPECT_STREQ(base.what(), "TimingAnalysis Exception");
}

TEST_F(NewerGenerationTimingTest, StreamedPlayReadsTheRecordsOwnOperands) {
  graph({1, 2, 3}, {{1, 2}, {2, 3}});
  add(commands.CWVF(3), 1);
  add(commands.ADDI(1, 0, 1000), 1);
  add(commands.WVFS(1, 1, 24), 1);  // 1000 + 24 samples
  add(commands.WWVF(), 2);
  add(commands.END(), 3);
  run();
  EXPECT_EQ(delayOf(2, 3), (Delay{32, 0, delayExact}));
}

TEST_F(NewerGenerationTimingTest, InPlaceShiftDoublesTheRegister) {
  add(commands.ADDI(4, 0, 5), -1);
  add(commands.SSL(4), -1);
  add(commands.SSL(4), -1);
  add(commands.SSR(4), -1);
  const auto analysis = run(1);
  EXPECT_EQ(analysis->registers()[4], (RegisterState{10, false}));
}

}  // namespace
}  // namespace quvane::kadrel
