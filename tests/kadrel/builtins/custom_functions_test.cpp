#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "record_listing.hpp"

namespace quvane::kadrel {
namespace {

EvalResultValue constant(Value value) {
  EvalResultValue argument;
  argument.type = VarType::constType;
  argument.value = std::move(value);
  return argument;
}

EvalResultValue text(const std::string& value) {
  EvalResultValue argument;
  argument.type = VarType::string;
  argument.value = Value(value);
  return argument;
}

EvalResultValue var(std::int32_t reg) {
  EvalResultValue argument;
  argument.type = VarType::var;
  argument.reg = reg;
  return argument;
}

EvalResultValue ofKind(std::int32_t kind) {
  EvalResultValue argument;
  argument.type = kind;
  argument.value = Value(1);
  return argument;
}

class FakeGenerator : public WaveformGenerator {
 public:
  explicit FakeGenerator(std::shared_ptr<Wavetable> wavetable) : WaveformGenerator(std::move(wavetable), {}) {}
  bool hasFunction(const std::string& name) const override { return name == "ramp"; }
  std::shared_ptr<EvalResults> callToEvalResults(const std::string& name, const std::vector<Value>& arguments) override {
    calls.push_back(name);
    if (arguments.size() == 1) throw WaveformGeneratorException("");
    if (arguments.size() == 2) throw WaveformGeneratorValueException("bad length", 2);
    auto result = std::make_shared<EvalResults>();
    result->setSingle(VarType::wave, VarType::attrNone, Value(std::string("w")));
    return result;
  }
  std::vector<std::string> calls;
};

// One table over real device constants and builders, with the warnings it sends.
struct Table {
  explicit Table(std::uint32_t deviceType, std::vector<std::string> options = {}, std::uint64_t coreCount = 1,
                 std::uint64_t group = 0)
      : constants(getDeviceConstants(deviceType)) {
    config.deviceType = deviceType;
    config.deviceOptions = std::move(options);
    config.coreCount = coreCount;
    config.awgIndex = group;
    auto commands = std::make_shared<AsmCommands>(deviceType, [this](const std::string& w) { warnings.push_back(w); });
    auto wavetable = std::make_shared<Wavetable>(constants, 0, 0, "");
    generator = std::make_shared<FakeGenerator>(wavetable);
    functions = std::make_unique<CustomFunctions>(config, constants, wavetable, generator, commands,
                                                  [this](const std::string& w) { warnings.push_back(w); });
    Resources::getRegisterCounter() = 1;
  }
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<FakeGenerator> generator;
  std::unique_ptr<CustomFunctions> functions;
  std::vector<std::string> warnings;
};

template <class Exception, class Fn>
std::string thrownText(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(CustomFunctionsTables, NamesAliasesDeprecationsAndFifoSet) {
  Table table(CATRELLI);
  const auto& f = *table.functions;
  EXPECT_EQ(f.deviceFunctions.size(), 76u);
  EXPECT_EQ(f.deprecatedFunctions.size(), 7u);
  EXPECT_EQ(f.fifoIncompatibleFunctions,
            (std::set<std::string>{"prefetchIndexed", "playWaveNow", "playWaveIndexed", "playWaveIndexedNow", "playDIOWave"}));
  EXPECT_LE(f.deviceFunctions.max_load_factor(), 1.0F);
  for (const auto& [name, replacements] : f.deprecatedFunctions) {
    EXPECT_EQ(f.deviceFunctions.count(name), 1u) << name;
    EXPECT_TRUE(f.hasFunction(name)) << name;
  }
  for (const char* name : {"waitOscPhaseOfDemod", "setUserReg", "prefetchIndexed", "sqrt", "max", "ramp"}) {
    EXPECT_TRUE(f.hasFunction(name)) << name;
  }
  for (const char* name : {"Sqrt", "setuser", "nothing", ""}) EXPECT_FALSE(f.hasFunction(name)) << name;
}

TEST(CustomFunctionsDispatch, DeprecatedNamesWarnThenRunTheirMember) {
  Table table(CATRELLI);
  auto& f = *table.functions;
  // The routines' own argument checks run, so the call reaches them after the warning.
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("setUser", {}, nullptr); }),
            "setUserReg expects exactly two arguments");
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("getTrigger", {}, nullptr); }),
            "function 'getTrigger' expects (const) as argument");
  EXPECT_EQ(table.warnings, (std::vector<std::string>{
                                "function 'setUser' is deprecated, please use 'setUserReg'",
                                "function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"}));
  f.deprecatedFunctions["setInt"] = {};
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("setInt", {}, nullptr); }),
            "function 'setInt' is deprecated");
}

TEST(CustomFunctionsDispatch, FifoModeRefusesBeforeArgumentsAreLookedAt) {
  Table table(EVRANO);
  table.config.fifoPlay = true;
  auto& f = *table.functions;
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("playWaveNow", {}, nullptr); }),
            "function 'playWaveNow' is deprecated as not compatible with AWG FIFO architecture");
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("playWave", {}, nullptr); }),
            "function 'playWave' expects at least 1 argument(s), 0 arguments given");
  table.config.fifoPlay = false;
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("playWaveNow", {}, nullptr); }),
            "function 'playWaveNow' not supported on EVRANO devices");
}

TEST(CustomFunctionsDispatch, MathematicsFoldsConstantsAndRefusesVars) {
  Table table(CATRELLI);
  auto& f = *table.functions;
  auto result = f.call("max", {constant(Value(1)), constant(Value(7.5)), constant(Value(3u))}, nullptr);
  ASSERT_TRUE(result->hasSingle());
  EXPECT_EQ(result->values[0].type, VarType::constType);
  EXPECT_DOUBLE_EQ(result->values[0].value.toDouble(), 7.5);
  EXPECT_TRUE(result->asmList.empty());
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("sqrt", {var(3)}, nullptr); }),
            "function 'sqrt' expects only const arguments");
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("log", {constant(Value(-1.0))}, nullptr); }),
            "log: invalid argument");
}

TEST(CustomFunctionsDispatch, UnknownNamesGoToTheGeneratorWithItsFailuresTranslated) {
  Table table(CATRELLI);
  auto& f = *table.functions;
  // A one-number function with two numbers is no mathematics call.
  auto made = f.call("sqrt", {constant(Value(1)), constant(Value(2)), constant(Value(3))}, nullptr);
  EXPECT_EQ(made->singleType(), VarType::wave);
  EXPECT_EQ(table.generator->calls, std::vector<std::string>{"sqrt"});
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("ramp", {constant(Value(1))}, nullptr); }),
            "WaveformGenerator Exception");
  try {
    f.call("ramp", {constant(Value(1)), constant(Value(2))}, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_STREQ(e.what(), "bad length");
    EXPECT_EQ(e.argumentIndex, 2u);
    EXPECT_TRUE(e.argumentText.empty());
  }
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("nothing", {}, nullptr); }),
            "called function 'nothing' without arguments; string or const arguments expected");
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("ramp", {constant(Value(1)), var(2)}, nullptr); }),
            "ramp can't be called with var arguments");
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("generate", {constant(Value(1))}, nullptr); }),
            "generate(string, const...) expects a string as first argument");
  // A parameter not bound yet: an unresolved wave, and the generator is not asked.
  auto pending = ofKind(VarType::constType);
  pending.attribute = VarType::attrArg;
  auto unresolved = f.call("ramp", {pending, var(2)}, nullptr);
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.call("ramp", {var(2), pending}, nullptr); }),
            "ramp can't be called with var arguments");
  unresolved = f.call("ramp", {pending}, nullptr);
  ASSERT_TRUE(unresolved->hasSingle());
  EXPECT_EQ(unresolved->values[0].type, VarType::wave);
  EXPECT_EQ(unresolved->values[0].attribute, VarType::attrArg);
  EXPECT_EQ(table.generator->calls, (std::vector<std::string>{"sqrt", "ramp", "ramp"}));
}

TEST(CustomFunctionsChecks, DeviceMasksNameTheModel) {
  struct Case {
    std::uint32_t type;
    std::int32_t mask;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {FENVIKQA, 55, "function 'f' not supported on FENVIKQA devices"},
      {CATRELLI, 55, nullptr}, {EVRANO, 55, nullptr}, {CATRELQA, 55, nullptr},
      {FENVIKSG, 55, nullptr}, {FENVIKQC, 55, nullptr},
      {FENVIKQC, 0, "function 'f' not supported on FENVIKQC (SG) devices"},
      {CATRELLI, 0, "function 'f' not supported on CATRELLI devices"},
      {CATRELQA, 5, nullptr}, {EVRANO, 5, "function 'f' not supported on EVRANO devices"},
  };
  for (const auto& c : cases) {
    Table table(c.type);
    const std::string got = thrownText<CustomFunctionsException>([&] { table.functions->checkDeviceSupport("f", c.mask); });
    EXPECT_EQ(got, c.refusal ? c.refusal : "<nothing thrown>") << c.type << " " << c.mask;
  }
  EXPECT_EQ(awgDeviceTypeToString(64), "");
}

TEST(CustomFunctionsChecks, OneExternalTriggerInterfacePerProgram) {
  Table table(EVRANO);
  auto& f = *table.functions;
  f.checkTriggerSource(1);
  f.checkTriggerSource(1);
  EXPECT_EQ(f.triggerSource, 1);
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.checkTriggerSource(2); }),
            "DIO and QSync external triggering can't be mixed in the same program");
  EXPECT_EQ(f.triggerSource, 1);
}

TEST(CustomFunctionsChecks, PlayLengthsAlignToTheGranularity) {
  Table table(EVRANO);
  auto& f = *table.functions;
  EXPECT_EQ(f.alignPlayLength(32), 32u);
  EXPECT_EQ(f.alignPlayLength(0), 0u);
  EXPECT_TRUE(table.warnings.empty());
  EXPECT_EQ(f.alignPlayLength(33), 48u);
  EXPECT_EQ(table.warnings,
            std::vector<std::string>{"play length 33 is not aligned to 16 samples and will be extended to 48 samples"});
  // No 32-bit length to extend to: refused rather than wrapped to a short play.
  EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.alignPlayLength(0xfffffff1U); }),
            "play length 4294967281 is not aligned to 16 samples and will be extended to 4294967296 samples");
  Table older(CATRELLI);
  EXPECT_EQ(older.functions->alignPlayLength(9), 16u);
  auto none = makeEvalResults(VarType::voidType);
  ASSERT_TRUE(none->hasSingle());
  EXPECT_EQ(none->values[0].type, VarType::voidType);
  EXPECT_EQ(none->values[0].reg, -1);
  EXPECT_TRUE(none->asmList.empty());
}

TEST(CustomFunctionsOptions, OptionsAreMatchedExactlyAndRecordedOnce) {
  Table without(EVRANO);
  EXPECT_FALSE(without.functions->hasOption("MF"));
  EXPECT_TRUE(without.functions->requiredOptions.empty());
  Table with(EVRANO, {"MF"});
  EXPECT_FALSE(with.functions->hasOption("mf"));
  EXPECT_TRUE(with.functions->hasOption("MF"));
  EXPECT_TRUE(with.functions->hasOption("MF"));
  EXPECT_EQ(with.functions->requiredOptions, std::set<std::string>{"MF"});
}

TEST(CustomFunctionsOptions, OscillatorMasksOfTheCoreGroup) {
  struct Case {
    bool mf;
    std::uint64_t cores;
    std::uint64_t group;
    std::vector<std::uint32_t> allowed;
    std::vector<std::uint32_t> refused;
    std::uint32_t groupMask;  // kUnfixed where the group index lies beyond the groups
  };
  constexpr std::uint32_t kUnfixed = 0xdeadbeef;
  const Case cases[] = {
      {true, 2, 1, {0x0300, 0xff00, 0}, {0x0001, 0x10000}, 0xff00},
      {true, 2, 0, {0x00ff}, {0x0100}, 0x00ff},
      {true, 1, 3, {0xf000}, {0x0f00, 0x1000f}, 0xf000},
      {true, 4, 9, {0xffff, 0x1234}, {0x10000}, 0xffff},
      {false, 1, 2, {4, 0}, {6, 1}, 4},
      {false, 2, 0, {3}, {4, 8}, 3},
      {false, 2, 1, {12}, {1, 2}, 12},
      {false, 4, 0, {15}, {16}, 15},
      {false, 3, 0, {}, {0, 1}, 0},
      {false, 2, 2, {}, {0}, kUnfixed},
  };
  for (const auto& c : cases) {
    Table table(EVRANO, c.mf ? std::vector<std::string>{"MF"} : std::vector<std::string>{}, c.cores, c.group);
    auto& f = *table.functions;
    for (auto mask : c.allowed) EXPECT_TRUE(f.isOscillatorMaskAllowed(mask)) << c.cores << "/" << c.group << " " << mask;
    for (auto mask : c.refused) EXPECT_FALSE(f.isOscillatorMaskAllowed(mask)) << c.cores << "/" << c.group << " " << mask;
    if (c.groupMask != kUnfixed) {
      EXPECT_EQ(f.groupOscillatorMask(), c.groupMask) << c.cores << "/" << c.group;
    }
    EXPECT_EQ(f.requiredOptions.count("MF"), c.mf ? 1u : 0u);
  }
}

TEST(CustomFunctionsRegisterWrites, FixedUserRegisterSequences) {
  Table newer(EVRANO);
  auto& f = *newer.functions;
  auto given = std::make_shared<EvalResults>();
  EXPECT_TRUE(listing(*f.storeSecondArgument({constant(Value(1))}, given)).empty());
  EXPECT_TRUE(listing(*f.storeSecondArgument({constant(Value(1)), constant(Value(2)), constant(Value(3))}, given)).empty());
  EXPECT_EQ(Resources::getRegisterCounter(), 1u);
  EXPECT_EQ(listing(*f.storeSecondArgument({constant(Value(1)), var(7)}, std::make_shared<EvalResults>())),
            std::vector<std::string>{"st R7, 111"});
  EXPECT_EQ(listing(*f.storeSecondArgument({constant(Value(1)), constant(Value(5))}, std::make_shared<EvalResults>())),
            (std::vector<std::string>{"addi R1, R0, 5", "st R1, 111"}));
  EXPECT_EQ(listing(*f.storeSecondArgument({constant(Value(1)), constant(Value(1000000))}, std::make_shared<EvalResults>())),
            (std::vector<std::string>{"addi R2, R0, 576", "addiu R2, R2, 244", "st R2, 111"}));
  // A value with no unsigned form is refused before a register is taken.
  EXPECT_ANY_THROW(f.storeSecondArgument({constant(Value(1)), constant(Value(-1))}, std::make_shared<EvalResults>()));
  EXPECT_EQ(Resources::getRegisterCounter(), 3u);

  Table older(CATRELQA);
  EXPECT_TRUE(listing(*older.functions->storeSecondArgument({constant(Value(1)), var(7)}, std::make_shared<EvalResults>())).empty());

  Resources::getRegisterCounter() = 1;
  auto wait = f.storeWaitCount(0);
  EXPECT_EQ(listing(*wait), (std::vector<std::string>{"addi R1, R0, 0", "st R1, 30"}));
  EXPECT_EQ(wait->singleType(), VarType::voidType);
  EXPECT_EQ(listing(*f.storeOscillatorCommand(10, std::make_shared<EvalResults>())),
            (std::vector<std::string>{"addi R2, R0, 10", "st R2, 105"}));
  EXPECT_EQ(listing(*f.storeWord64(0x0000000100000002ULL, 142, 143, std::make_shared<EvalResults>())),
            (std::vector<std::string>{"addi R3, R0, 2", "st R3, 142", "addi R3, R0, 1", "st R3, 143"}));
  EXPECT_EQ(listing(*f.storeWord64(~0ULL, 144, 145, std::make_shared<EvalResults>())),
            (std::vector<std::string>{"addi R4, R0, -1", "st R4, 144", "addi R4, R0, -1", "st R4, 145"}));
}

TEST(CustomFunctionsNodeWrites, DirectFloatAndDoubleNodesRefuseVars) {
  // The shipped tables have no direct floating-point node; one is put in for the refusal.
  Table table(CATRELLI);
  auto& f = *table.functions;
  f.nodeRegisterMap = std::make_unique<NodeRegisterMap>();
  (*f.nodeRegisterMap)["x/float"] = RegisterDescriptor{0x10, RegisterKind::Float, true, 3};
  (*f.nodeRegisterMap)["x/double"] = RegisterDescriptor{0x20, RegisterKind::Double, true, 4};
  for (const char* path : {"x/float", "x/double"}) {
    EXPECT_EQ(thrownText<CustomFunctionsException>([&] { f.writeNode(text(path), var(5), constant(Value(1.0)), nullptr); }),
              std::string("node '") + path + "' can only be written using setDouble");
  }
  EXPECT_TRUE(f.nodeListEntries.empty());
  auto written = f.writeNode(text("x/double"), constant(Value(1.5)), constant(Value(1.0)), nullptr);
  EXPECT_EQ(listing(*written), (std::vector<std::string>{"addi R1, R0, 0", "st R1, 23", "addi R1, R0, 0",
                                                         "addiu R1, R1, 262016", "st R1, 25", "addi R1, R0, 4",
                                                         "st R1, 24"}));
  EXPECT_EQ(f.nodeListEntries, (std::vector<std::int32_t>{0x20, 2}));
}

TEST(CustomFunctionsNodeWrites, CoreSynchronisationAfterMailboxWrites) {
  Table older(CATRELLI, {}, 2);
  auto result = older.functions->writeNode(text("demods/0/order"), constant(Value(2)), constant(Value(1.0)), nullptr);
  const auto lines = listing(*result);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "placeholder sync_tarvok");
  ASSERT_TRUE(result->node);
  EXPECT_EQ(result->node->type, Node::SYNC_TARVOK);
  EXPECT_EQ(result->node, result->asmList.back().node);

  Table qa(CATRELQA, {}, 2);
  const auto plain = listing(*qa.functions->writeNode(text("scopes/0/enable"), constant(Value(1)), constant(Value(1.0)), nullptr));
  EXPECT_EQ(plain.back(), "trap");
}

TEST(CustomFunctionsNodeWrites, UnresolvedPathsAndLongPathsCompileSafely) {
  Table table(CATRELLI);
  auto& f = *table.functions;
  auto pending = text("oscs/0/freq");
  pending.attribute = VarType::attrArg;
  EXPECT_TRUE(f.writeNode(pending, constant(Value(1)), constant(Value(1.0)), nullptr)->asmList.empty());
  EXPECT_TRUE(f.nodeListEntries.empty());
  // A path long enough to exhaust the stack of a recursive matcher is matched by a scan.
  const std::string tail(2'000'000, 'a');
  for (const std::string& path : {"/1/" + tail, "sines/" + std::string(2'000'000, '7') + "/oscselect", tail}) {
    EXPECT_NE(thrownText<CustomFunctionsValueException>([&] { f.writeNode(text(path), constant(Value(1)), constant(Value(1.0)), nullptr); }),
              "<nothing thrown>");
  }
}

TEST(CustomFunctionsNodeWrites, SampleRateFromTheStaticScope) {
  Table table(CATRELLI);
  auto& f = *table.functions;
  EXPECT_DOUBLE_EQ(f.deviceSampleRate(), 1.8e9);
  table.config.sampleRate = 1.0e9;
  auto scope = std::make_shared<StaticResources>([](const std::string&) {});
  Resources::definePredefinedConstants(*scope, table.config, table.constants);
  f.setScope(scope);
  EXPECT_DOUBLE_EQ(f.deviceSampleRate(), 1.0e9);
}

TEST(CustomFunctionsMessageText, FormatsAndRefusals) {
  struct Case {
    std::vector<EvalResultValue> further;
    const char* format;
    const char* outcome;
  };
  EvalResultValue cvar = constant(Value(4.0));
  cvar.type = VarType::cvar;
  const Case cases[] = {
      {{constant(Value(3)), constant(Value(0.5))}, "value %1% of %2%", "value 3 of 0.5"},
      {{cvar}, "step %1%", "step 4"},
      {{}, "plain text", "plain text"},
      {{constant(Value(7))}, "%1% and %1%", "7 and 7"},
      {{constant(Value(1.23456789)), constant(Value(0.00001)), text("s")}, "%1% %2% %3%", "1.23457 1e-05 s"},
      {{}, "100%% done", "100% done"},
      {{constant(Value(1))}, "%1% %2%", "function 'info' expected more arguments with the given string"},
      {{constant(Value(1)), constant(Value(2))}, "%1%", "function 'info' expected less arguments with the given string"},
      {{ofKind(VarType::wave)}, "%1%", "function 'info' can't interpret the format of the given string"},
      {{var(3)}, "%1%", "function 'info' can't interpret the format of the given string"},
      {{constant(Value(3000000000.0))}, "%1%", "function 'info' can't interpret the format of the given string"},
      // A text the formatter cannot read is a compile error, not the format library's exception.
      {{}, "ends in %", "function 'info' can't interpret the format of the given string"},
      {{}, "%1", "function 'info' can't interpret the format of the given string"},
  };
  for (const auto& c : cases) {
    std::vector<EvalResultValue> arguments{text(c.format)};
    arguments.insert(arguments.end(), c.further.begin(), c.further.end());
    std::string got;
    try {
      got = CustomFunctions::formatMessageArguments(arguments, "info");
    } catch (const CustomFunctionsException& e) {
      got = e.what();
    } catch (const CustomFunctionsValueException& e) {
      got = e.what();
      EXPECT_EQ(e.argumentIndex, 0u);
    }
    EXPECT_EQ(got, c.outcome) << c.format;
  }
  EXPECT_EQ(thrownText<CustomFunctionsException>([] { CustomFunctions::formatMessageArguments({}, "error"); }),
            "function 'error' accepts a single argument");
  EXPECT_EQ(thrownText<CustomFunctionsException>([] { CustomFunctions::formatMessageArguments({constant(Value(5))}, "info"); }),
            "invalid argument type const in function 'info'; expects argument '1' to be string");
}

}  // namespace
}  // namespace quvane::kadrel
