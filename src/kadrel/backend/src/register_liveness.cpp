#include "register_liveness.hpp"

#include <algorithm>

#include "label_numbers.hpp"
#include "optimizer_records.hpp"

namespace quvane::kadrel::detail {

namespace {

constexpr int32_t kNoBlock = -1;

bool isInstruction(const Assembler& a) {
  return !isRemoved(a) && a.opcode != opcodes::kLabel && a.opcode != opcodes::kMessage;
}

}  // namespace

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

RegisterLiveness::RegisterLiveness(const std::vector<AsmList::Asm>& list) : blockOf_(list.size(), kNoBlock) {
  buildBlocks(list);
  propagate(list);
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

  predecessors_.resize(blocks_.size());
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
      if (s != kNoBlock) predecessors_[static_cast<size_t>(s)].push_back(static_cast<int32_t>(b));
    }
  }
}

void RegisterLiveness::propagate(const std::vector<AsmList::Asm>& list) {
  const auto occur = [this](int32_t reg, size_t pos, bool read) {
    const auto r = static_cast<size_t>(reg);
    if (r >= occurrences_.size()) occurrences_.resize(std::max(r + 1, 2 * occurrences_.size()));
    occurrences_[r].push_back(static_cast<int32_t>(2 * pos + (read ? 1 : 0)));
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const RegisterAccess access = registerAccess(list[i].assembler);
    if (access.readA > 0) occur(access.readA, i, true);
    if (access.readB > 0 && access.readB != access.readA) occur(access.readB, i, true);
    if (access.written > 0 && !access.reads(access.written)) occur(access.written, i, false);
  }
  liveInBlocks_.resize(occurrences_.size());
  bounds_.assign(occurrences_.size(), {-1, -1});

  // Per register: blocks that read it before any write are live in; liveness then runs
  // backwards to the predecessors until a block that writes it. Stamps mark the blocks of the
  // register at hand, so no per-register table needs clearing.
  std::vector<size_t> writesStamp(blocks_.size(), 0);
  std::vector<size_t> liveStamp(blocks_.size(), 0);
  std::vector<int32_t> work;
  for (size_t r = 1; r < occurrences_.size(); ++r) {
    const std::vector<int32_t>& at = occurrences_[r];
    if (at.empty()) continue;
    const auto reg = static_cast<int32_t>(r);
    const size_t stamp = r;
    std::vector<int32_t>& liveIn = liveInBlocks_[r];
    work.clear();
    int32_t previousBlock = kNoBlock;
    for (const int32_t occurrence : at) {
      const int32_t pos = occurrence / 2;
      const int32_t b = blockOf_[static_cast<size_t>(pos)];
      const RegisterAccess access = registerAccess(list[static_cast<size_t>(pos)].assembler);
      if (b != previousBlock && (occurrence & 1) != 0) {
        liveStamp[static_cast<size_t>(b)] = stamp;
        liveIn.push_back(b);
        work.push_back(b);
      }
      if (access.written == reg) writesStamp[static_cast<size_t>(b)] = stamp;
      previousBlock = b;
    }
    std::pair<int32_t, int32_t>& bounds = bounds_[r];
    const auto cover = [&bounds](int32_t pos) {
      bounds.first = bounds.first < 0 ? pos : std::min(bounds.first, pos);
      bounds.second = std::max(bounds.second, pos);
    };
    while (!work.empty()) {
      const int32_t b = work.back();
      work.pop_back();
      cover(blocks_[static_cast<size_t>(b)].start);
      for (const int32_t p : predecessors_[static_cast<size_t>(b)]) {
        cover(blocks_[static_cast<size_t>(p)].end);
        const auto pb = static_cast<size_t>(p);
        if (liveStamp[pb] == stamp || writesStamp[pb] == stamp) continue;
        liveStamp[pb] = stamp;
        liveIn.push_back(p);
        work.push_back(p);
      }
    }
    std::sort(liveIn.begin(), liveIn.end());
  }
}

bool RegisterLiveness::liveIn(int32_t block, int32_t reg) const {
  const std::vector<int32_t>& blocks = liveInBlocks_[static_cast<size_t>(reg)];
  return std::binary_search(blocks.begin(), blocks.end(), block);
}

bool RegisterLiveness::liveAfter(size_t pos, int32_t reg) const {
  if (reg <= 0 || static_cast<size_t>(reg) >= occurrences_.size() || pos >= blockOf_.size()) return false;
  const std::vector<int32_t>& at = occurrences_[static_cast<size_t>(reg)];
  const int32_t block = blockOf_[pos];
  const auto next = std::upper_bound(at.begin(), at.end(), static_cast<int32_t>(2 * pos + 1));
  if (next != at.end() && blockOf_[static_cast<size_t>(*next / 2)] == block) {
    // The next record of the block to name reg decides; one that reads it writes afterwards.
    return (*next & 1) != 0;
  }
  for (const int32_t s : blocks_[static_cast<size_t>(block)].successors) {
    if (s != kNoBlock && liveIn(s, reg)) return true;
  }
  return false;
}

std::pair<int32_t, int32_t> RegisterLiveness::liveBounds(int32_t reg) const {
  if (reg <= 0 || static_cast<size_t>(reg) >= bounds_.size()) return {-1, -1};
  return bounds_[static_cast<size_t>(reg)];
}

}  // namespace quvane::kadrel::detail
