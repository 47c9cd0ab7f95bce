#pragma once

// The built-in function table of one compilation: every call of a name that is no user function
// reaches CustomFunctions::call, which resolves it through the deprecated names, the names
// refused in FIFO play mode, the device built-ins, the compile-time mathematics and finally the
// waveform generator. The object also holds what the built-ins share across calls: the node
// register map, the node list, the required options and the external trigger kind.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/eval_result_value.hpp"
#include "quvane/kadrel_front/math_compiler.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_builtins/register_descriptor.hpp"
#include "quvane/kadrel_evaluator/compiler_seams.hpp"

namespace quvane::kadrel {

class AsmCommands;
class Resources;
class Wavetable;
class WaveformGenerator;
struct Waveform;
struct WaveformArgument;


/// A new result holding one value of the given kind (an int 0, no register), no records.
std::shared_ptr<EvalResults> makeEvalResults(std::int32_t kind);

class CustomFunctions : public BuiltinFunctionTable {
 public:
  using Arguments = std::vector<EvalResultValue>;
  using ScopePtr = std::shared_ptr<Resources>;
  using ResultPtr = std::shared_ptr<EvalResults>;
  using Routine = std::function<ResultPtr(const Arguments&, ScopePtr)>;
  using WarningCallback = std::function<void(const std::string&)>;

  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                  std::shared_ptr<Wavetable> wavetable,
                  std::shared_ptr<WaveformGenerator> waveformGenerator,
                  std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback);
  ~CustomFunctions() override;
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  // The evaluator's view.
  bool hasFunction(const std::string& name) const override;
  ResultPtr call(const std::string& name, const Arguments& arguments, const ScopePtr& scope) override;
  void setScope(const ScopePtr& scope) override { staticScope = scope; }
  std::vector<std::uint32_t> nodeList() const override;

  /// The last step of call: the name is taken for a waveform function run through `generate`.
  ResultPtr callAsGenerate(const std::string& name, const Arguments& arguments, const ScopePtr& scope);

  // Checks shared by the built-ins.
  void checkDeviceSupport(const std::string& name, std::int32_t deviceMask) const;
  void checkTriggerSource(std::int32_t kind);
  std::uint32_t alignPlayLength(std::uint32_t length) const;

  // Node writes and what they record.
  ResultPtr writeNode(const EvalResultValue& path, const EvalResultValue& value,
                      const EvalResultValue& third, const ScopePtr& scope);
  RegisterDescriptor lookupRegister(const std::string& path);
  void addToNodeList(std::int32_t address, std::int32_t words);
  double deviceSampleRate() const;
  ResultPtr syncCores(ResultPtr result) const;

  // Device options and oscillator masks.
  bool hasOption(const std::string& name);
  bool isOscillatorMaskAllowed(std::uint32_t mask);
  std::uint32_t groupOscillatorMask();

  // Values handed to the sequencer through its fixed user registers.
  ResultPtr storeSecondArgument(const Arguments& arguments, ResultPtr result) const;
  ResultPtr storeWaitCount(std::int32_t count) const;
  ResultPtr storeOscillatorCommand(std::int32_t value, ResultPtr result) const;
  ResultPtr storeWord64(std::uint64_t value, std::int32_t lowAddress, std::int32_t highAddress,
                        ResultPtr result) const;

  // The play engines and what the play-like built-ins share (play_engine.cpp, core_waveform.cpp).
  // Modes: 0 prefetch, 1 play, 2 play on the auxiliary outputs (indexed only), 3 play now,
  // 4 play on a digital trigger (plain only).
  ResultPtr emitPlay(const Arguments& arguments, const ScopePtr& scope, std::int32_t mode);
  ResultPtr emitPlayIndexed(const Arguments& arguments, const ScopePtr& scope, std::int32_t mode);
  static std::int32_t rateArgument(const EvalResultValue& argument, const std::string& name, bool auxiliary);
  /// The rate after the arguments consumed up to `position`; the default when none is left.
  static std::int32_t optionalRateArgument(Arguments::const_iterator begin, Arguments::const_iterator end,
                                           Arguments::const_iterator position, const std::string& name,
                                           bool auxiliary);
  void checkDigTriggerLength(const std::shared_ptr<Waveform>& waveform) const;
  void warnWaveformLength(const std::shared_ptr<Waveform>& waveform, std::uint32_t minimum) const;
  /// Cycles the sequencer waits in place of a play of that many samples at that rate.
  std::int32_t dummyPlayWaitCount(std::uint32_t samples, std::int32_t rate) const;
  /// The one waveform an AWG core plays for the waveform arguments it was given.
  std::shared_ptr<Waveform> makeCoreWaveform(const Arguments& waveforms, std::uint16_t channelLimit,
                                             bool auxiliary, const std::string& name,
                                             std::uint32_t minimumLength, bool otherCore);
  /// One value per auxiliary output of the core, in channel order; outputs without an entry play
  /// zeros as long as the first entry's waveform when the entries do not cover them all.
  Arguments auxiliaryLayout(const std::vector<WaveformArgument>& list, const std::string& name);
  /// Waveform memory is loaded under program control: no filler play for an empty core.
  bool explicitPrefetch() const { return config.noWaveformCache; }

  /// The finished text of the `error` and `info` built-ins.
  static std::string formatMessageArguments(const Arguments& arguments, const std::string& name);

  // The device built-ins, one member each; aliases share a member.
  ResultPtr setDIO(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getDIO(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getDIOTriggered(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getQSyncData(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getFeedback(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setID(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr assignWaveIndex(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr prefetch(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr prefetchIndexed(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWave(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveNow(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveIndexed(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveIndexedNow(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playAuxWave(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playAuxWaveIndexed(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playDIOWave(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveDIO(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveQSync(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playWaveDigTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playZero(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr playHold(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr wait(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitWave(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitAnaTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitDigTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitDIOTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitQSyncTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitCntTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitDemodOscPhase(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitSineOscPhase(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr resetOscPhase(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setSinePhase(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr incrementSinePhase(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitDemodSample(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitPlayQueueEmpty(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getAnaTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getDigTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setInt(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setDouble(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr randomSeed(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr generate(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setUserReg(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getUserReg(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getSweeperLength(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setRate(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setPrecompClear(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setWaveDIO(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr now(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr at(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr error(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr info(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr lock(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr unlock(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr sync(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getCnt(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr waitQAResultTrigger(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getQAResult(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr startQAResult(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr startQAMonitor(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr executeTableEntry(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setPRNGSeed(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr getPRNGValue(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setPRNGRange(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr startQA(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr resetRTLoggerTimestamp(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr configFreqSweep(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setSweepStep(const Arguments& arguments, const ScopePtr& scope);
  ResultPtr setOscFreq(const Arguments& arguments, const ScopePtr& scope);

  // State, in the order the object's record lists it.
  const AWGCompilerConfig& config;
  const DeviceConstants& deviceConstants;
  /// The scope of the predefined constants, installed when a compilation starts.
  ScopePtr staticScope;
  std::shared_ptr<Wavetable> wavetable;
  /// Receives the waveforms made for the AWG cores other than the one compiled.
  std::shared_ptr<Wavetable> otherCoreWavetable;
  std::shared_ptr<WaveformGenerator> waveformGenerator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::unordered_map<std::string, Routine> deviceFunctions;
  std::unordered_map<std::string, std::vector<std::string>> deprecatedFunctions;
  std::set<std::string> fifoIncompatibleFunctions;
  MathCompiler mathCompiler;
  std::unique_ptr<NodeRegisterMap> nodeRegisterMap;
  /// (register address, word count) pairs of the registers the program writes, first use first.
  std::vector<std::int32_t> nodeListEntries;
  WarningCallback warningCallback;
  /// External trigger interface used so far: 0 none, 1 DIO, 2 QSync.
  std::int32_t triggerSource = 0;
  std::set<std::string> requiredOptions;
};

}  // namespace quvane::kadrel
