#include "quvane/module_pid_advisor/pid_device_description.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

struct FamilyCase {
  std::string name;
  double maxPidRate;     // identifies the family's constants
  std::size_t inputs;
  std::size_t outputs;
};

class DeviceFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(DeviceFamilies, NameSelectsTheFamily) {
  const FamilyCase& c = GetParam();
  PidDeviceDescription d;
  d.setDeviceType(c.name);
  EXPECT_EQ(d.typeName, c.name);
  EXPECT_DOUBLE_EQ(d.maxPidRate, c.maxPidRate);
  EXPECT_EQ(d.inputSignalTypes.size(), c.inputs);
  EXPECT_EQ(d.outputSignalTypes.size(), c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceFamilies,
                         ::testing::Values(FamilyCase{"CATRELLI", 14062500, 8, 7}, FamilyCase{"CATREL", 14062500, 8, 7},
                                           FamilyCase{"DORNIKLI", 15e6 / 7, 8, 5},
                                           FamilyCase{"brixopll", 35e6 / 19, 1, 1},
                                           FamilyCase{"BrIxO2", 426000, 11, 5},
                                           FamilyCase{"BRIXOPLL2", 426000, 11, 5},
                                           FamilyCase{"default", 426000, 11, 5}));

TEST(DeviceFamilies, UnknownNamesAreRefusedAndLeaveEmptyTables) {
  for (const std::string name : {"catrelli", "dornik", "", "DEFAULTX", "XBRIXO"}) {
    PidDeviceDescription d;
    d.setDeviceType("CATRELLI");
    const double before = d.maxPidRate;
    try {
      d.setDeviceType(name);
      ADD_FAILURE() << name;
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Unknown device type.");
    }
    EXPECT_EQ(d.typeName, name);
    EXPECT_TRUE(d.inputSignalTypes.empty());
    EXPECT_TRUE(d.outputSignalTypes.empty());
    EXPECT_EQ(d.maxPidRate, before);
    EXPECT_THROW(d.getInputSignalType(0), QVException);
  }
}

TEST(DeviceFamilies, FamilyConstants) {
  PidDeviceDescription d;
  d.setDeviceType("DORNIKLI");
  EXPECT_EQ(d.inputFilterDelay, 8e-7);
  EXPECT_EQ(d.inputFilterFrequency, 5000000);
  EXPECT_EQ(d.outputFilterDelay, 4e-6);
  EXPECT_EQ(d.outputFilterFrequency, 120000);
  EXPECT_EQ(d.inputDelay, 2.5e-7);
  EXPECT_EQ(d.demodulatorDelay, 8.5e-7);
  EXPECT_EQ(d.outputDelay, 5e-7);
  EXPECT_EQ(d.outputExtraDelay, 3.1e-7);
  EXPECT_EQ(d.derivativeLimitFrequency, 4280000);
  EXPECT_EQ(d.maxFrequency, 5000000);
  EXPECT_TRUE(d.invertPhase);
  d.setDeviceType("BRIXOPLL");
  EXPECT_FALSE(d.invertPhase);
  EXPECT_EQ(d.demodulatorDelay, 1.533e-6);
}

TEST(SignalLookups, TablesAndMessages) {
  PidDeviceDescription d;
  d.setDeviceType("CATRELLI");
  EXPECT_EQ(d.getOutputSignalType(11), PidOutputSignalType::Direct);
  EXPECT_EQ(d.getOutputSignalType(3), PidOutputSignalType::PhaseSigned);
  EXPECT_EQ(d.getInputSignalType(4), PidInputSignalType::AuxInput);
  try {
    d.getOutputSignalType(4);
    ADD_FAILURE();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Invalid or not yet supported pid output signal index 4 for device type CATRELLI.");
  }
  try {
    d.getInputSignalType(8);
    ADD_FAILURE();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Invalid or not yet supported pid input signal index 8 for device type CATRELLI.");
  }
  d.setDeviceType("BRIXOPLL");
  EXPECT_EQ(d.getInputSignalType(3), PidInputSignalType::Demodulator);
  EXPECT_EQ(d.getOutputSignalType(0), PidOutputSignalType::Phase);
  EXPECT_THROW(d.getInputSignalType(0), QVException);
  EXPECT_THROW(d.getOutputSignalType(1), QVException);
  d.setDeviceType("BRIXO");
  EXPECT_EQ(d.getInputSignalType(10), PidInputSignalType::OscillatorFrequency);
  EXPECT_EQ(d.getOutputSignalType(4), PidOutputSignalType::Undelayed);
}

struct RunCase {
  uint64_t input;
  uint64_t output;
  std::vector<uint64_t> forward;
  std::vector<uint64_t> feedback;
};

class BlockRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(BlockRuns, RunAroundTheRing) {
  const RunCase& c = GetParam();
  EXPECT_EQ(forwardBlockIndices(c.input, c.output), c.forward);
  EXPECT_EQ(feedbackBlockIndices(c.input, c.output), c.feedback);
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockRuns,
                         ::testing::Values(RunCase{1, 3, {2, 3}, {4, 0, 1}}, RunCase{3, 1, {4, 0, 1}, {2, 3}},
                                           RunCase{1, 1, {2, 3, 4, 0, 1}, {}}, RunCase{2, 2, {3, 4, 0, 1, 2}, {}},
                                           RunCase{0, 4, {1, 2, 3, 4}, {0}}, RunCase{4, 0, {0}, {1, 2, 3, 4}}));

}  // namespace
}  // namespace quvane
