#pragma once

// Estimates the sequencer cycles between the elements of the timing report by running the
// final instruction list on a model of the sequencer: its registers, waveform player, prefetch
// unit and wait timer. Loops with known bounds are counted; a branch on an unknown condition is
// followed both ways. Each change of element hands the cycles since the last one to the report.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quvane/kadrel_front/message_exception.hpp"
#include "quvane/kadrel_backend/asm_list.hpp"
#include "quvane/kadrel_backend/delay.hpp"

namespace quvane::kadrel {

struct DeviceConstants;
class TimingReport;

class TimingAnalysisException : public MessageException {
 public:
  explicit TimingAnalysisException(std::string message)
      : MessageException(std::move(message), "TimingAnalysis Exception") {}
};

/// One modelled register. An unknown register still carries a value; operations pass the
/// unknown flag on to their results.
struct RegisterState {
  int32_t value = 0;
  bool unknown = false;

  bool operator==(const RegisterState&) const = default;
};

class TimingAnalysis {
 public:
  static constexpr int32_t kIterationLimit = 1'000'000;
  static constexpr int32_t kVisitBudget = 1000;

  /// Both are kept by reference and must outlive the analysis.
  TimingAnalysis(const DeviceConstants& constants, const std::vector<AsmList::Asm>& list);
  TimingAnalysis(DeviceConstants&&, const std::vector<AsmList::Asm>&) = delete;
  TimingAnalysis(const DeviceConstants&, std::vector<AsmList::Asm>&&) = delete;

  /// Runs the list from `start` with `delay` already accumulated in element `elementId`
  /// (negative: the report's first element). Throws TimingAnalysisException for a register
  /// operand the model cannot hold, a missing branch target and an endless simulation; the
  /// report keeps what was recorded before.
  void simulate(TimingReport& report, uint32_t start, Delay delay, int32_t elementId);

  /// Register 0 to the device's register count (one more than the registers it has).
  const std::vector<RegisterState>& registers() const { return registers_; }
  int32_t iterationCount() const { return iterations_; }

 private:
  struct PlayerState {
    int64_t prefetchCountdown = 0;
    int64_t playCountdown = 0;
    int64_t timerCountdown = 0;
    bool timerUnknown = false;
    int32_t playRate = 0;
    uint16_t channelCount = 1;
  };

  // The taken way of a branch on an unknown condition, left for after the untaken way. Kept on
  // an explicit stack rather than the call stack: a loop that plays a waveform forks without
  // budget up to the iteration limit, far deeper than a thread's stack allows.
  struct PendingWay {
    size_t branch;  // the target is looked up only when the way is taken up
    Delay delay;
    int32_t element;
    std::vector<RegisterState> registers;
    PlayerState player;
  };

  struct Step {
    size_t position;
    bool forked;
  };

  void runPath(TimingReport& report, size_t position, Delay delay, int32_t element);
  Delay execute(const Assembler& record);
  Step nextPosition(size_t position, const Delay& delay, int32_t element);
  size_t targetPosition(const Assembler& record) const;
  bool conditionForcedUnknown(const AsmList::Asm& entry) const;
  void countIteration();

  RegisterState& operand(const Assembler& record, int32_t number);
  void setRegister(int32_t number, RegisterState state);
  int64_t playDuration(int32_t samples) const;

  const DeviceConstants& constants_;
  const std::vector<AsmList::Asm>& list_;
  int32_t iterations_ = 0;
  std::vector<RegisterState> registers_;
  PlayerState player_;
  std::vector<int32_t> visitBudget_;
  // Only membership is ever asked of the elements that played a waveform.
  std::unordered_set<int32_t> playedElements_;
  std::unordered_map<std::string, size_t> labelPositions_;
  std::vector<PendingWay> pending_;
};

}  // namespace quvane::kadrel
