#include "quvane/kadrel_backend/timing_analysis.hpp"

#include <bit>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"

namespace quvane::kadrel {

using namespace opcodes;

namespace {

bool isPlay(int32_t opcode) { return opcode == kWvf || opcode == kWvfi || opcode == kWvfs; }

bool isConditionalBranch(int32_t opcode) {
  return opcode == kBrz || opcode == kBrnz || opcode == kBrgz;
}

int32_t firstImmediate(const Assembler& record) {
  return record.immediates.empty() ? 0 : record.immediates.front();
}

// Register arithmetic wraps at 32 bits as the sequencer's does.
int32_t wrap(uint32_t bits) { return static_cast<int32_t>(bits); }
uint32_t bits(int32_t value) { return static_cast<uint32_t>(value); }

[[noreturn]] void refuse(const Assembler& record) {
  throw TimingAnalysisException(Assembler::toString(record));
}

}  // namespace

TimingAnalysis::TimingAnalysis(const DeviceConstants& constants, const std::vector<AsmList::Asm>& list)
    : constants_(constants),
      list_(list),
      registers_(static_cast<size_t>(constants.registerCount) + 1, RegisterState{-1, true}),
      visitBudget_(list.size(), kVisitBudget) {
  registers_[0] = {0, false};
  for (size_t i = 0; i < list_.size(); ++i) {
    const Assembler& record = list_[i].assembler;
    if (record.opcode == kLabel) labelPositions_.try_emplace(record.label, i);
  }
}

void TimingAnalysis::simulate(TimingReport& report, uint32_t start, Delay delay, int32_t elementId) {
  if (elementId < 0) {
    // Nothing to measure from; the report stays as it is.
    if (report.elements().empty()) return;
    elementId = report.elements().front().id;
  }
  const size_t floor = pending_.size();
  runPath(report, start, delay, elementId);
  while (pending_.size() > floor) {
    PendingWay way = std::move(pending_.back());
    pending_.pop_back();
    registers_ = std::move(way.registers);
    player_ = way.player;
    const size_t target = targetPosition(list_[way.branch].assembler);
    countIteration();  // the branch's own step, due once its untaken way has ended
    runPath(report, target, way.delay, way.element);
  }
}

void TimingAnalysis::runPath(TimingReport& report, size_t position, Delay delay, int32_t element) {
  while (position < list_.size()) {
    const AsmList::Asm& entry = list_[position];
    const Assembler& record = entry.assembler;
    if (entry.elementId > 0 && entry.elementId != element && record.opcode != kPlaceholder) {
      if (!report.addDelay(element, entry.elementId, delay)) return;
      delay = Delay{};
      element = entry.elementId;
    }
    if (isPlay(record.opcode)) playedElements_.insert(entry.elementId);
    const Delay spent = execute(record);
    player_.prefetchCountdown -= spent.min;
    player_.playCountdown -= spent.min;
    player_.timerCountdown -= spent.min;
    delay = delay + spent;
    const Step step = nextPosition(position, delay, element);
    position = step.position;
    if (!step.forked) countIteration();
  }
}

void TimingAnalysis::countIteration() {
  if (++iterations_ >= kIterationLimit) {
    throw TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end");
  }
}

RegisterState& TimingAnalysis::operand(const Assembler& record, int32_t number) {
  // Beyond the modelled registers is as unusable as no register at all.
  if (number < 0 || static_cast<size_t>(number) >= registers_.size()) refuse(record);
  return registers_[static_cast<size_t>(number)];
}

void TimingAnalysis::setRegister(int32_t number, RegisterState state) {
  // Register 0 reads as zero whatever is written to it.
  if (number != 0) registers_[static_cast<size_t>(number)] = state;
}

int64_t TimingAnalysis::playDuration(int32_t samples) const {
  // A configuration without channels plays nothing; the formula would divide by zero.
  if (player_.channelCount == 0) return 0;
  const int64_t perChannel = static_cast<int64_t>(samples) / (2 * static_cast<int64_t>(player_.channelCount));
  const auto scaled = static_cast<uint32_t>((static_cast<int64_t>(player_.playRate) + 1) * perChannel);
  return static_cast<int64_t>(scaled >> 3);
}

Delay TimingAnalysis::execute(const Assembler& record) {
  const int32_t opcode = record.opcode;
  const int64_t cycles = Assembler::instructionCycles(opcode);
  const int32_t v = firstImmediate(record);
  const Delay plain{cycles, 0, delayExact};

  switch (opcode) {
    case kPrf:
      operand(record, record.regB);
      operand(record, record.regA);
      player_.prefetchCountdown = static_cast<int64_t>(v) / 16;
      return plain;
    case kWvf: {
      operand(record, record.regB);
      const int64_t wait = player_.playCountdown > 0 ? player_.playCountdown : 0;
      player_.playCountdown = playDuration(v);
      return {wait + cycles, 0, delayExact};
    }
    case kWvfi:
      operand(record, record.regB);
      player_.playCountdown = playDuration(v);
      return plain;
    case kWvfs: {
      // The newer generation's records carry the flag as lead immediate and the register in
      // regA; older-style operands (flag in regB, register in regD) are read when those are absent.
      const int32_t flag = record.leadImmediates.empty() ? record.regB : record.leadImmediates.front();
      if (bits(flag) > 1) refuse(record);
      const RegisterState& source = operand(record, record.regA >= 0 ? record.regA : record.regD);
      player_.playCountdown = playDuration(wrap(bits(source.value) + bits(v)));
      return plain;
    }
    case kAddi: case kAddiu: case kAndi: case kAndiu:
    case kOri: case kOriu: case kXnori: case kXnoriu: {
      const RegisterState source = operand(record, record.regA);
      operand(record, record.regD);
      const bool upper = opcode == kAddiu || opcode == kAndiu || opcode == kOriu || opcode == kXnoriu;
      const uint32_t immediate = upper ? bits(v) << 12 : bits(v);
      uint32_t result = 0;
      if (opcode == kAddi || opcode == kAddiu) result = bits(source.value) + immediate;
      else if (opcode == kAndi || opcode == kAndiu) result = bits(source.value) & immediate;
      else if (opcode == kOri || opcode == kOriu) result = bits(source.value) | immediate;
      else result = bits(source.value) ^ immediate;
      setRegister(record.regD, {wrap(result), source.unknown});
      return plain;
    }
    case kAddr: case kSubr: case kAndr: case kOrr: case kXnorr: case kXorr: {
      const RegisterState source = operand(record, record.regA);
      const RegisterState target = operand(record, record.regB);
      uint32_t result = 0;
      switch (opcode) {
        case kAddr: result = bits(target.value) + bits(source.value); break;
        case kSubr: result = bits(target.value) - bits(source.value); break;
        case kAndr: result = bits(target.value) & bits(source.value); break;
        case kOrr: result = bits(target.value) | bits(source.value); break;
        default: result = bits(target.value) ^ bits(source.value); break;
      }
      setRegister(record.regB, {wrap(result), target.unknown || source.unknown});
      return plain;
    }
    case kSsl: case kSsr: {
      operand(record, record.regB);
      // The newer generation shifts its register in place and names R0 as the second operand.
      const int32_t from = record.regA == 0 ? record.regB : record.regA;
      const RegisterState source = operand(record, from);
      const int32_t result = opcode == kSsl ? wrap(bits(source.value) << 1) : source.value >> 1;
      setRegister(record.regB, {result, source.unknown});
      return plain;
    }
    case kLd:
      operand(record, record.regD);
      setRegister(record.regD, {0, true});
      return plain;
    case kWtrig: {
      const RegisterState a = operand(record, record.regA);
      const RegisterState b = operand(record, record.regB);
      constexpr int32_t kTimerTrigger = 0x20000000;
      if (a.value != kTimerTrigger || b.value != kTimerTrigger || player_.timerUnknown) {
        return {cycles, 0, delayAtLeast};
      }
      int64_t wait = 0;
      if (player_.timerCountdown > 0) {
        wait = player_.timerCountdown;
        player_.timerCountdown = 0;
      }
      return {wait + cycles, 0, delayExact};
    }
    case kWprf: {
      const int64_t wait = player_.prefetchCountdown > 0 ? player_.prefetchCountdown : 0;
      return {wait + cycles, 0, delayAbout};
    }
    case kWwvf: {
      const int64_t wait = player_.playCountdown > 0 ? player_.playCountdown : 0;
      return {wait + cycles, 0, delayExact};
    }
    case kCwvf:
      player_.channelCount = static_cast<uint16_t>(std::popcount(bits(v) & 3u));
      player_.playRate = (v >> 2) & 0xF;
      return plain;
    case kBrz: case kBrnz: case kBrgz:
      operand(record, record.regA);
      return plain;
    case kSt: {
      const RegisterState source = operand(record, record.regA);
      constexpr int32_t kTimerAddress = 26;
      if (v == kTimerAddress) {
        player_.timerCountdown = static_cast<int64_t>(source.value) + 4;
        player_.timerUnknown = source.unknown;
      }
      return plain;
    }
    default:
      return plain;
  }
}

bool TimingAnalysis::conditionForcedUnknown(const AsmList::Asm& entry) const {
  // The compiler's own condition labels: such branches are explored both ways.
  if (playedElements_.contains(entry.elementId)) return false;
  const std::string& label = entry.assembler.label;
  return label.find("true") != std::string::npos ||
         (label.find("end") != std::string::npos && entry.assembler.regA != 0);
}

size_t TimingAnalysis::targetPosition(const Assembler& record) const {
  const auto found = labelPositions_.find(record.label);
  if (found == labelPositions_.end()) throw TimingAnalysisException(ErrorMessages::format(117, record.label));
  return found->second;
}

TimingAnalysis::Step TimingAnalysis::nextPosition(size_t position, const Delay& delay, int32_t element) {
  if (visitBudget_[position] <= 0) return {list_.size(), false};
  const AsmList::Asm& entry = list_[position];
  const Assembler& record = entry.assembler;
  const bool conditional = isConditionalBranch(record.opcode);
  if (!conditional && record.opcode != kJmp) return {position + 1, false};
  // A loop that plays a waveform keeps its budget: the report or the iteration limit ends it.
  if (!playedElements_.contains(entry.elementId)) --visitBudget_[position];
  if (record.opcode == kJmp || (record.opcode == kBrz && record.regA == 0)) {
    return {targetPosition(record), false};
  }

  if (conditionForcedUnknown(entry)) {
    setRegister(record.regA, {registers_[static_cast<size_t>(record.regA)].value, true});
  }
  const RegisterState& condition = registers_[static_cast<size_t>(record.regA)];
  if (!condition.unknown) {
    bool taken = false;
    if (record.opcode == kBrz) taken = condition.value == 0;
    else if (record.opcode == kBrnz) taken = condition.value != 0;
    else taken = condition.value >= 0;
    return {taken ? targetPosition(record) : position + 1, false};
  }
  pending_.push_back({position, delay, element, registers_, player_});
  return {position + 1, true};
}

}  // namespace quvane::kadrel
