// What the golden listings of the device built-ins cannot show: the paths taken for a parameter
// of a user function whose value is not known yet, the class and argument position of each
// refusal, the program-tree node of the counter wait, the trigger kind that a failing call
// leaves behind, and the reseeding of the compile-time random engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "record_listing.hpp"

namespace quvane::kadrel {
namespace {

EvalResultValue argument(std::int32_t type, Value value, std::int32_t attribute = VarType::attrNone) {
  EvalResultValue a;
  a.type = type;
  a.attribute = attribute;
  a.value = std::move(value);
  return a;
}

EvalResultValue constant(int value) { return argument(VarType::constType, Value(value)); }
// A parameter of a user function whose value is not known while its body is compiled.
EvalResultValue parameter(int value) { return argument(VarType::constType, Value(value), VarType::attrArg); }

// One built-in table with the static scope of the device's predefined constants.
struct Device {
  explicit Device(std::uint32_t type) : constants(getDeviceConstants(type)) {
    config.deviceType = type;
    auto commands = std::make_shared<AsmCommands>(type, [this](const std::string& w) { warnings.push_back(w); });
    functions = std::make_unique<CustomFunctions>(config, constants, std::make_shared<Wavetable>(constants, 0, 0, ""),
                                                  nullptr, commands,
                                                  [this](const std::string& w) { warnings.push_back(w); });
    scope = std::make_shared<StaticResources>([this](const std::string& w) { warnings.push_back(w); });
    Resources::definePredefinedConstants(*scope, config, constants);
    functions->setScope(scope);
    Resources::getRegisterCounter() = 1;
  }
  std::shared_ptr<EvalResults> call(const std::string& name, const std::vector<EvalResultValue>& arguments) {
    return functions->call(name, arguments, scope);
  }
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::unique_ptr<CustomFunctions> functions;
  std::shared_ptr<Resources> scope;
  std::vector<std::string> warnings;
};

struct PendingCase {
  std::uint32_t device;
  const char* name;
  std::vector<EvalResultValue> arguments;
};

TEST(DeviceBuiltins, PendingParametersEmitNothingWhereAValueWouldBeRefused) {
  const PendingCase cases[] = {
      {CATRELLI, "wait", {parameter(100)}},
      {EVRANO, "wait", {parameter(100)}},
      {CATRELLI, "waitAnaTrigger", {parameter(3), constant(1)}},
      {CATRELLI, "waitDemodOscPhase", {parameter(9)}},
      {EVRANO, "waitSineOscPhase", {parameter(3)}},
      {CATRELLI, "waitDemodSample", {parameter(0)}},
  };
  for (const auto& c : cases) {
    Device device(c.device);
    const auto result = device.call(c.name, c.arguments);
    EXPECT_TRUE(result->asmList.empty()) << c.name;
    ASSERT_EQ(result->values.size(), 1u) << c.name;
    EXPECT_EQ(result->values[0].type, VarType::voidType) << c.name;
  }
}

TEST(DeviceBuiltins, PendingParametersSkipTheRangeChecksOfRegisterIndices) {
  Device device(CATRELLI);
  // Only a parameter reaches the second sweeper's count.
  EXPECT_EQ(listing(*device.call("getSweeperLength", {parameter(2)})), (std::vector<std::string>{"ld R1, 36"}));
  EXPECT_EQ(listing(*device.call("getUserReg", {parameter(16)})), (std::vector<std::string>{"ld R2, 16"}));
  EXPECT_EQ(listing(*device.call("setUserReg", {parameter(16), constant(1)})),
            (std::vector<std::string>{"addi R3, R0, 1", "st R3, 16", "addi R3, R0, 11", "st R3, 16",
                                      "addi R3, R0, 16", "st R3, 17", "trap"}));
}

struct RefusalCase {
  std::uint32_t device;
  const char* name;
  std::vector<EvalResultValue> arguments;
  bool valueException;
  std::size_t position;
  const char* text;
};

TEST(DeviceBuiltins, RefusalsCarryTheirClassAndArgumentPosition) {
  const RefusalCase cases[] = {
      {CATRELLI, "wait", {constant(-1)}, true, 0, "wait expects a positive argument"},
      {CATRELLI, "waitDemodOscPhase", {constant(0)}, true, 0, "'waitDemodOscPhase' index must be between 1 and 8"},
      {EVRANO, "waitSineOscPhase", {constant(0)}, true, 0, "'waitSineOscPhase' index must be 1 or 2"},
      {CATRELLI, "waitDemodSample", {constant(9)}, true, 0, "'waitDemodSample' index must be between 1 and 8"},
      {CATRELLI, "waitAnaTrigger", {constant(3), constant(1)}, false, 0, "'waitAnaTrigger' index must be 1 or 2"},
      {CATRELLI, "getUserReg", {constant(16)}, true, 1, "getUserReg register arguments must be in the range of 0 to 15"},
      {CATRELLI, "setUserReg", {constant(-1), constant(1)}, true, 1, "setUserReg register must be in the range of 0 to 15"},
      {CATRELLI, "getSweeperLength", {constant(0)}, true, 1, "getSweeperLength argument must be 1"},
      {EVRANO, "getCnt", {constant(2)}, true, 1, "getCnt counter argument must be either 0 or 1"},
      {FENVIKSG, "setOscFreq", {constant(8), constant(0)}, true, 0, "invalid value for argument 0 of function setOscFreq"},
      {FENVIKSG, "setSweepStep", {constant(0), constant(-1)}, true, 0,
       "invalid value for argument 1 of function setSweepStep"},
      {FENVIKSG, "setPRNGSeed", {constant(0)}, true, 0, "PRNG seed equal to zero is not valid"},
      {FENVIKSG, "setPRNGRange", {constant(0), constant(65535)}, true, 0,
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {FENVIKSG, "setPRNGRange", {constant(9), constant(8)}, false, 0,
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {FENVIKQA, "startQA", {constant(1), constant(1), constant(0), constant(32)}, false, 0,
       "invalid value for argument 4 of function startQA"},
      {FENVIKSG, "setDIO", {constant(1)}, true, 0, "node '__setDIO/dios/0/output' doesn't exist"},
  };
  for (const auto& c : cases) {
    Device device(c.device);
    try {
      device.call(c.name, c.arguments);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_TRUE(c.valueException) << c.name;
      EXPECT_EQ(e.argumentIndex, c.position) << c.name;
      EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const CustomFunctionsException& e) {
      EXPECT_FALSE(c.valueException) << c.name;
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(DeviceBuiltins, CounterWaitMakesItsWtrigNodeTheResultsNode) {
  Device device(EVRANO);
  const auto result = device.call("waitCntTrigger", {constant(1)});
  ASSERT_EQ(result->asmList.size(), 1u);
  ASSERT_TRUE(result->node);
  EXPECT_EQ(result->node->type, Node::WTRIG);
  EXPECT_EQ(result->asmList[0].node, result->node);
}

TEST(DeviceBuiltins, TriggerKindStaysFixedByACallThatFailsAfterItsCheck) {
  Device device(FENVIKSG);
  EXPECT_THROW(device.call("setDIO", {constant(1)}), CustomFunctionsValueException);
  EXPECT_EQ(device.functions->triggerSource, 1);
  EXPECT_THROW(device.call("waitQSyncTrigger", {}), CustomFunctionsException);
  EXPECT_EQ(device.functions->triggerSource, 1);

  Device other(FENVIKSG);
  // The count is checked after the trigger kind.
  EXPECT_THROW(other.call("getQSyncData", {constant(0), constant(0), constant(0)}), CustomFunctionsException);
  EXPECT_EQ(other.functions->triggerSource, 2);
  // Refused by the device check before the trigger check: nothing is fixed.
  Device catrelli(CATRELLI);
  EXPECT_THROW(catrelli.call("getQSyncData", {constant(0)}), CustomFunctionsException);
  EXPECT_EQ(catrelli.functions->triggerSource, 0);
}

TEST(DeviceBuiltins, SinePhaseRecordsTheRegisterOfItsNode) {
  Device device(EVRANO);
  device.config.coreCount = 2;
  device.config.awgIndex = 1;
  device.call("setSinePhase", {constant(1), constant(90)});
  const RegisterDescriptor descriptor = device.functions->lookupRegister("sines/5/phaseshift");
  EXPECT_EQ(device.functions->nodeList(),
            (std::vector<std::uint32_t>{descriptor.address, registerWordCount(descriptor.kind)}));
}

TEST(DeviceBuiltins, RandomSeedReseedsTheCompileTimeEngine) {
  Device device(CATRELLI);
  getRandomEngine().seed(5489);
  const auto result = device.call("randomSeed", {});
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(result->asmList.empty());
  std::mt19937_64 fresh(5489);
  // Equal only if the operating system drew the default seed itself.
  EXPECT_NE(getRandomEngine()(), fresh());
}

}  // namespace
}  // namespace quvane::kadrel
