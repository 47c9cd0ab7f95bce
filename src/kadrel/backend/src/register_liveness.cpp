#include "register_liveness.hpp"

#include <algorithm>

#include "label_numbers.hpp"
#include "optimizer_records.hpp"

namespace quvane::kadrel::detail {

namespace {

constexpr int32_t kNoBlock = -1;
// Flags of an occurrence, below 8 times its position.
constexpr int32_t kReads = 1;
constexpr int32_t kWrites = 2;
constexpr int32_t kLiveOut = 4;  // the last in its block, and the register is live at the block's end

bool isInstruction(const Assembler& a) {
  return !isRemoved(a) && a.opcode != opcodes::kLabel && a.opcode != opcodes::kMessage;
}

// The registers a record reads and the one it writes (0 and absent registers left out).
struct RegisterAccess {
  int32_t readA = -1;
  int32_t readB = -1;
  int32_t written = -1;
};

RegisterAccess registerAccess(const Assembler& a) {
  RegisterAccess access;
  if (!isInstruction(a)) return access;
  const int32_t usage = Assembler::registerUsage(a.opcode);
  if ((usage & 1) != 0 && a.regA > 0) access.readA = a.regA;
  if ((usage == 7 || usage == 1) && a.regB > 0) access.readB = a.regB;
  if ((usage & 2) != 0) {
    const int32_t written = a.regD > 0 ? a.regD : a.regB;
    if (written > 0) access.written = written;
  }
  return access;
}

}  // namespace

RegisterLiveness::RegisterLiveness(const std::vector<AsmList::Asm>& list) : blockOf_(list.size(), kNoBlock) {
  buildBlocks(list);
  collectOccurrences(list);
  propagate();
}

void RegisterLiveness::buildBlocks(const std::vector<AsmList::Asm>& list) {
  LabelNumbers labels;
  std::vector<int32_t> labelBlock;
  bool startNext = true;
  for (size_t i = 0; i < list.size(); ++i) {
    const Assembler& a = list[i].assembler;
    if (startNext || a.opcode == opcodes::kLabel) {
      if (!blocks_.empty()) blocks_.back().end = static_cast<int32_t>(i) - 1;
      blocks_.push_back({static_cast<int32_t>(i), static_cast<int32_t>(i), {kNoBlock, kNoBlock}});
      startNext = false;
    }
    blockOf_[i] = static_cast<int32_t>(blocks_.size()) - 1;
    if (a.opcode == opcodes::kLabel) {
      // A branch goes to the first label of its name, as the assembler resolves it.
      if (labels.add(a.label).second) labelBlock.push_back(blockOf_[i]);
    } else if (isBranch(a.opcode) || a.opcode == opcodes::kEnd) {
      startNext = true;
    }
  }
  if (!blocks_.empty()) blocks_.back().end = static_cast<int32_t>(list.size()) - 1;

  predecessorStart_.assign(blocks_.size() + 1, 0);
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Block& block = blocks_[b];
    const Assembler& last = list[static_cast<size_t>(block.end)].assembler;
    const bool falls = !(last.opcode == opcodes::kEnd || (isBranch(last.opcode) && isUnconditionalJump(last)));
    if (falls && b + 1 < blocks_.size()) block.successors[0] = static_cast<int32_t>(b + 1);
    if (isBranch(last.opcode)) {
      const int32_t found = labels.find(last.label);
      if (found != LabelNumbers::kNone) block.successors[1] = labelBlock[static_cast<size_t>(found)];
    }
    for (const int32_t s : block.successors) {
      if (s != kNoBlock) ++predecessorStart_[static_cast<size_t>(s) + 1];
    }
  }
  for (size_t b = 1; b < predecessorStart_.size(); ++b) predecessorStart_[b] += predecessorStart_[b - 1];
  predecessors_.resize(static_cast<size_t>(predecessorStart_.back()));
  std::vector<int32_t> next(predecessorStart_.begin(), predecessorStart_.end() - 1);
  for (size_t b = 0; b < blocks_.size(); ++b) {
    for (const int32_t s : blocks_[b].successors) {
      if (s != kNoBlock) predecessors_[static_cast<size_t>(next[static_cast<size_t>(s)]++)] = static_cast<int32_t>(b);
    }
  }
}

void RegisterLiveness::collectOccurrences(const std::vector<AsmList::Asm>& list) {
  // Per record at most two registers: its reads and its write, merged where they are one.
  struct Named {
    int32_t reg;
    int32_t flags;
  };
  const auto named = [](const RegisterAccess& access, Named (&out)[3]) {
    int count = 0;
    const auto add = [&](int32_t reg, int32_t flag) {
      if (reg <= 0) return;
      for (int k = 0; k < count; ++k) {
        if (out[k].reg == reg) {
          out[k].flags |= flag;
          return;
        }
      }
      out[count++] = {reg, flag};
    };
    add(access.readA, kReads);
    add(access.readB, kReads);
    add(access.written, kWrites);
    return count;
  };
  int32_t largest = 0;
  for (const AsmList::Asm& e : list) {
    const RegisterAccess access = registerAccess(e.assembler);
    largest = std::max({largest, access.readA, access.readB, access.written});
  }
  const auto registers = static_cast<size_t>(largest) + 1;
  occurrenceStart_.assign(registers + 1, 0);
  Named at[3];
  for (const AsmList::Asm& e : list) {
    const int count = named(registerAccess(e.assembler), at);
    for (int k = 0; k < count; ++k) ++occurrenceStart_[static_cast<size_t>(at[k].reg) + 1];
  }
  for (size_t r = 1; r <= registers; ++r) occurrenceStart_[r] += occurrenceStart_[r - 1];
  occurrences_.resize(static_cast<size_t>(occurrenceStart_.back()));
  std::vector<int32_t> next(occurrenceStart_.begin(), occurrenceStart_.end() - 1);
  for (size_t i = 0; i < list.size(); ++i) {
    const int count = named(registerAccess(list[i].assembler), at);
    for (int k = 0; k < count; ++k) {
      int32_t& slot = next[static_cast<size_t>(at[k].reg)];
      occurrences_[static_cast<size_t>(slot++)] = static_cast<int32_t>(8 * i) + at[k].flags;
    }
  }
}

void RegisterLiveness::propagate() {
  const size_t registers = occurrenceStart_.size() - 1;
  bounds_.assign(registers, {-1, -1});

  // Per register: blocks that read it before any write are live in; liveness then runs
  // backwards to the predecessors until a block that writes it. Stamps mark the blocks of the
  // register at hand, so no per-register table needs clearing.
  std::vector<size_t> writesStamp(blocks_.size(), 0);
  std::vector<size_t> liveInStamp(blocks_.size(), 0);
  std::vector<size_t> liveOutStamp(blocks_.size(), 0);
  std::vector<int32_t> work;
  const auto blockAt = [this](size_t k) { return blockOf_[static_cast<size_t>(occurrences_[k] / 8)]; };
  for (size_t r = 1; r < registers; ++r) {
    const auto first = static_cast<size_t>(occurrenceStart_[r]);
    const auto last = static_cast<size_t>(occurrenceStart_[r + 1]);
    const size_t stamp = r;
    work.clear();
    int32_t previousBlock = kNoBlock;
    for (size_t k = first; k < last; ++k) {
      const int32_t b = blockAt(k);
      if (b != previousBlock && (occurrences_[k] & kReads) != 0) {
        liveInStamp[static_cast<size_t>(b)] = stamp;
        work.push_back(b);
      }
      if ((occurrences_[k] & kWrites) != 0) writesStamp[static_cast<size_t>(b)] = stamp;
      previousBlock = b;
    }
    std::pair<int32_t, int32_t>& bounds = bounds_[r];
    const auto cover = [&bounds](int32_t pos) {
      bounds.first = bounds.first < 0 ? pos : std::min(bounds.first, pos);
      bounds.second = std::max(bounds.second, pos);
    };
    while (!work.empty()) {
      const auto b = static_cast<size_t>(work.back());
      work.pop_back();
      cover(blocks_[b].start);
      for (auto k = static_cast<size_t>(predecessorStart_[b]); k < static_cast<size_t>(predecessorStart_[b + 1]); ++k) {
        const auto p = static_cast<size_t>(predecessors_[k]);
        cover(blocks_[p].end);
        liveOutStamp[p] = stamp;
        if (liveInStamp[p] == stamp || writesStamp[p] == stamp) continue;
        liveInStamp[p] = stamp;
        work.push_back(static_cast<int32_t>(p));
      }
    }
    // The last record of each block to name the register learns whether it leaves the block live.
    for (size_t k = first; k < last; ++k) {
      const int32_t b = blockAt(k);
      const bool lastInBlock = k + 1 == last || blockAt(k + 1) != b;
      if (lastInBlock && liveOutStamp[static_cast<size_t>(b)] == stamp) occurrences_[k] |= kLiveOut;
    }
  }
}

bool RegisterLiveness::liveAfter(size_t pos, int32_t reg) const {
  if (reg <= 0 || static_cast<size_t>(reg) + 1 >= occurrenceStart_.size() || pos >= blockOf_.size()) return false;
  const auto r = static_cast<size_t>(reg);
  const auto first = occurrences_.begin() + occurrenceStart_[r];
  const auto last = occurrences_.begin() + occurrenceStart_[r + 1];
  const int32_t block = blockOf_[pos];
  const auto next = std::upper_bound(first, last, static_cast<int32_t>(8 * pos + 7));
  if (next != last && blockOf_[static_cast<size_t>(*next / 8)] == block) {
    // The next record of the block to name reg decides; one that reads it writes afterwards.
    return (*next & kReads) != 0;
  }
  if (next != first && blockOf_[static_cast<size_t>(*(next - 1) / 8)] == block) return (*(next - 1) & kLiveOut) != 0;
  return true;  // asked only where the block names the register; elsewhere the safe answer
}

std::pair<int32_t, int32_t> RegisterLiveness::liveBounds(int32_t reg) const {
  if (reg <= 0 || static_cast<size_t>(reg) >= bounds_.size()) return {-1, -1};
  return bounds_[static_cast<size_t>(reg)];
}

}  // namespace quvane::kadrel::detail
