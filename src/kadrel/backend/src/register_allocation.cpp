// The register re-allocation: the front end numbers every value's register from an unbounded
// counter, the sequencer has only the device's few. Live spans (stretched over loops) that do
// not overlap share a register; when they still do not fit, constants are reloaded right before
// their distant uses and the packing runs again.
//
// Every step follows a walk of the whole list per register in its definition; the walks are
// answered here from tables built once per call (last use per register, first record naming a
// label, ordered spans), so that a program of a million records is optimised in linear time.
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "label_numbers.hpp"
#include "optimizer_records.hpp"
#include "register_liveness.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"

namespace quvane::kadrel {

using namespace detail;

namespace {

constexpr int kOutOfRegisters = 168;
// A constant read at most this many instructions after its load keeps its register.
constexpr int32_t kNearUse = 10;

bool reads(int32_t usage) { return (usage & 1) != 0; }
bool writes(int32_t usage) { return (usage & 2) != 0; }

bool isInstruction(const Assembler& a) { return !isRemoved(a) && a.opcode != opcodes::kLabel; }

int32_t writtenRegister(const Assembler& a) { return a.regD > 0 ? a.regD : a.regB; }

bool writesRegister(const Assembler& a, int32_t reg) {
  const int32_t usage = Assembler::registerUsage(a.opcode);
  return (writes(usage) && a.regD == reg) || (usage == 7 && a.regB == reg);
}

bool readsRegister(const Assembler& a, int32_t reg) {
  const int32_t usage = Assembler::registerUsage(a.opcode);
  return (reads(usage) && a.regA == reg) || (a.regB == reg && (usage == 7 || usage == 1));
}

// Counts instructions in a range while records are filled in and removed.
class InstructionCounter {
 public:
  explicit InstructionCounter(size_t size) : tree_(size + 1, 0) {}
  void add(size_t pos, int32_t delta) {
    for (size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  int64_t before(size_t pos) const {  // positions [0, pos)
    int64_t sum = 0;
    for (size_t i = pos; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<int32_t> tree_;
};

using Asm = AsmList::Asm;

// The use table, holding only the registers that occur: per register its positions, laid out
// one register after the other (counted first, then filled), so that no register costs an
// allocation of its own. The counting walk also numbers the labels and notes the records that
// name one: on a long list every walk costs a trip through memory.
struct RegisterUses {
  int32_t largest = 0;
  std::vector<int32_t> start = std::vector<int32_t>(1, 0);  // register r's positions: [start[r], start[r + 1])
  std::vector<int32_t> positions;
  // Labels by number: the positions of their definitions, the branches naming each, and the
  // first instruction naming each.
  LabelNumbers labelNumber;
  std::vector<int32_t> labelPositions;
  std::vector<int32_t> labelAt;  // the number of the label defined at labelPositions[k]
  std::vector<int32_t> namers;   // branches and instructions with a label, in list order
  std::vector<std::vector<int32_t>> branchesTo;
  std::vector<int32_t> firstNamer;

  size_t tableSize() const { return static_cast<size_t>(largest) + 1; }
};

// Calls use(reg) once for each register an instruction names.
template <class Use>
void forEachRegister(const Assembler& a, Use use) {
  if (a.regD > 0) use(a.regD);
  if (a.regA > 0 && a.regA != a.regD) use(a.regA);
  if (a.regB > 0 && a.regB != a.regD && a.regB != a.regA) use(a.regB);
}

void countUsesAndLabels(const std::vector<Asm>& list, RegisterUses& uses) {
  std::vector<int32_t>& start = uses.start;
  const auto countUse = [&start](int32_t reg) {
    const auto slot = static_cast<size_t>(reg) + 1;
    if (slot >= start.size()) start.resize(std::max(slot + 1, 2 * start.size()), 0);
    ++start[slot];
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const Assembler& a = list[i].assembler;
    if (a.opcode == opcodes::kLabel) {
      uses.labelPositions.push_back(static_cast<int32_t>(i));
      uses.labelAt.push_back(uses.labelNumber.add(a.label).first);
      continue;
    }
    const bool instruction = isInstruction(a);
    if (isBranch(a.opcode) || (instruction && !a.label.empty())) uses.namers.push_back(static_cast<int32_t>(i));
    if (!instruction) continue;
    uses.largest = std::max({uses.largest, a.regA, a.regD, a.regB});
    forEachRegister(a, countUse);
  }
}

void placeUses(const std::vector<Asm>& list, RegisterUses& uses) {
  const size_t tableSize = uses.tableSize();
  std::vector<int32_t>& start = uses.start;
  start.resize(tableSize + 1, 0);
  for (size_t r = 1; r <= tableSize; ++r) start[r] += start[r - 1];
  uses.positions.assign(static_cast<size_t>(start[tableSize]), 0);
  std::vector<int32_t> next(start.begin(), start.end() - 1);
  for (size_t i = 0; i < list.size(); ++i) {
    const Assembler& a = list[i].assembler;
    if (!isInstruction(a)) continue;
    const auto pos = static_cast<int32_t>(i);
    forEachRegister(a, [&](int32_t reg) { uses.positions[static_cast<size_t>(next[static_cast<size_t>(reg)]++)] = pos; });
  }
}

void linkLabels(const std::vector<Asm>& list, RegisterUses& uses) {
  uses.branchesTo.assign(uses.labelNumber.size(), {});
  uses.firstNamer.assign(uses.labelNumber.size(), -1);
  for (const int32_t pos : uses.namers) {
    const Assembler& a = list[static_cast<size_t>(pos)].assembler;
    const int32_t found = uses.labelNumber.find(a.label);
    if (found == LabelNumbers::kNone) continue;
    const auto number = static_cast<size_t>(found);
    if (isBranch(a.opcode)) uses.branchesTo[number].push_back(pos);
    if (isInstruction(a) && uses.firstNamer[number] < 0) uses.firstNamer[number] = pos;
  }
}

RegisterUses registerUses(const std::vector<Asm>& list) {
  RegisterUses uses;
  countUsesAndLabels(list, uses);
  placeUses(list, uses);
  linkLabels(list, uses);
  return uses;
}

struct Span {
  int32_t reg;
  int32_t first;
  int32_t last;
  int32_t firstUse;
};

// Each occurring register's span, in ascending register order. Wherever some path still reads a
// value lies inside its span, a loop's way back included.
std::vector<Span> liveSpans(const std::vector<Asm>& list, const RegisterUses& uses) {
  std::vector<Span> spans;
  const auto& start = uses.start;
  for (size_t r = 1; r < uses.tableSize(); ++r) {
    if (start[r] == start[r + 1]) continue;
    const int32_t first = uses.positions[static_cast<size_t>(start[r])];
    spans.push_back({static_cast<int32_t>(r), first, uses.positions[static_cast<size_t>(start[r + 1]) - 1], first});
  }
  const RegisterLiveness live(list);
  for (Span& span : spans) {
    const auto [low, high] = live.liveBounds(span.reg);
    if (low < 0) continue;
    span.first = std::min(span.first, low);
    span.last = std::max(span.last, high);
  }
  return spans;
}

// A loop whose label lies inside a span and whose branch lies outside stretches the span
// over the branch, so the register is not reused inside the loop: a label defined inside
// the span that no branch inside the span names widens it to the first instruction naming it.
void stretchOverLoops(std::vector<Span>& spans, const RegisterUses& uses) {
  for (Span& span : spans) {
    const int32_t first = span.first;
    const int32_t last = span.last;
    const auto inSpan = [first, last](int32_t pos) { return pos >= first && pos < last; };
    const auto& labels = uses.labelPositions;
    for (auto k = static_cast<size_t>(std::lower_bound(labels.begin(), labels.end(), first) - labels.begin());
         k < labels.size() && labels[k] < last; ++k) {
      const auto number = static_cast<size_t>(uses.labelAt[k]);
      const std::vector<int32_t>& branches = uses.branchesTo[number];
      const auto inside = std::lower_bound(branches.begin(), branches.end(), first);
      const int32_t namer = uses.firstNamer[number];
      if ((inside != branches.end() && inSpan(*inside)) || namer < 0) continue;
      span.first = std::min(span.first, namer);
      span.last = std::max(span.last, namer);
    }
  }
}

// Where [first, last] goes among the ordered segments without overlapping one, or nothing.
// The place is kept as the insertion hint: a lookup from the root of a tree of a program's
// spans misses the cache at every level.
std::optional<std::map<int32_t, int32_t>::iterator> freePlace(std::map<int32_t, int32_t>& segments,
                                                               int32_t first, int32_t last) {
  if (segments.empty() || first > segments.rbegin()->second) return segments.end();
  if (last < segments.begin()->first) return segments.begin();
  const auto at = segments.upper_bound(last);
  if (at != segments.end() && at != segments.begin() && std::prev(at)->second < first) return at;
  return std::nullopt;
}

void renumber(std::vector<Asm>& list, const RegisterUses& uses, int32_t from, int32_t to) {
  const auto r = static_cast<size_t>(from);
  for (auto pos = static_cast<size_t>(uses.start[r]); pos < static_cast<size_t>(uses.start[r + 1]); ++pos) {
    Assembler& a = list[static_cast<size_t>(uses.positions[pos])].assembler;
    for (int32_t* field : {&a.regA, &a.regD, &a.regB}) {
      if (*field == from) *field = to;
    }
  }
}

}  // namespace

int32_t AsmOptimizer::scanRegisters() {
  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  const bool prune = (options_ & optimizer_options::kMergeLoads) != 0;
  std::optional<RegisterLiveness> live;
  if (prune) live.emplace(list_);

  int32_t highest = 0;
  std::vector<bool> examined;
  const auto firstExamination = [&](int32_t reg) {
    const auto r = static_cast<size_t>(reg);
    if (r >= examined.size()) examined.resize(std::max(r + 1, 2 * examined.size()));
    if (examined[r]) return false;
    examined[r] = true;
    return true;
  };
  for (size_t i = 0; i < list_.size(); ++i) {
    if (cancel && cancel->cancel()) break;
    Assembler& w = list_[i].assembler;
    if (!isInstruction(w)) continue;
    highest = std::max({highest, w.regA, w.regD, w.regB});
    if (!prune || !writes(Assembler::registerUsage(w.opcode))) continue;
    const int32_t reg = writtenRegister(w);
    if (reg <= 0 || !firstExamination(reg)) continue;

    // A write stays while any path from it, around loops too, reads the register.
    if (!live->liveAfter(i, reg)) {
      remove(w);
      w.regD = -1;
      continue;
    }
    // A copy into another register right after it, and the register read nowhere after the
    // copy: the writer writes the copy's target itself.
    if (i + 1 >= list_.size() || w.regD <= 0) continue;
    Assembler& n = list_[i + 1].assembler;
    if (n.opcode != opcodes::kAddi || n.immediates.empty() || n.immediates[0] != 0 || n.regA != w.regD ||
        n.regD <= 0 || n.regD == w.regD || live->liveAfter(i + 1, w.regD)) {
      continue;
    }
    // The folded copy is skipped by the walk, so its target is counted here; otherwise a
    // target named nowhere else would lie beyond the allocation's table.
    highest = std::max(highest, n.regD);
    w.regD = n.regD;
    remove(n);
  }
  return std::max(highest, 0);
}

void AsmOptimizer::allocateRegisters(int32_t highest) {
  const RegisterUses uses = registerUses(list_);
  // A caller's highest number below one in use would leave that register out of the packing.
  highest = std::max(highest, uses.largest);
  std::vector<Span> spans = liveSpans(list_, uses);
  stretchOverLoops(spans, uses);

  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  const auto count = static_cast<int64_t>(constants_.registerCount);
  // Indices into spans of the registers not yet given a place, in ascending register order.
  std::vector<size_t> live(spans.size());
  for (size_t k = 0; k < spans.size(); ++k) live[k] = k;
  const auto outOfRegisters = [this](const Span& span) {
    return OptimizeException(ErrorMessages::format(kOutOfRegisters), list_[static_cast<size_t>(span.firstUse)].line);
  };

  size_t liveBegin = 0;
  for (int64_t p = 1; p <= highest; ++p) {
    if (cancel && cancel->cancel()) return;
    const auto reg = static_cast<int32_t>(p);
    if (p >= count) {
      // Nothing may be left at or above the device's count.
      for (size_t k = liveBegin; k < live.size(); ++k) {
        if (spans[live[k]].reg >= reg) throw outOfRegisters(spans[live[k]]);
      }
      return;
    }
    // P's list as its segments, first use to last use, in ascending order.
    std::map<int32_t, int32_t> segments;
    if (liveBegin < live.size() && spans[live[liveBegin]].reg == reg) {
      const Span& own = spans[live[liveBegin]];
      segments.emplace(own.first, own.last);
      ++liveBegin;
    }
    size_t kept = liveBegin;
    for (size_t k = liveBegin; k < live.size(); ++k) {
      const Span& span = spans[live[k]];
      const auto at = freePlace(segments, span.first, span.last);
      if (!at) {
        live[kept++] = live[k];
        continue;
      }
      renumber(list_, uses, span.reg, reg);
      segments.emplace_hint(*at, span.first, span.last);
    }
    live.resize(kept);
  }
}

struct AsmOptimizer::Rematerialization {
  std::vector<Asm>& list;
  std::vector<bool> slot;    // a free slot of the new list, filled or not
  std::vector<bool> filled;  // the slots in front of this instruction hold a reload
  InstructionCounter counter;
  std::unordered_map<int32_t, std::vector<int32_t>> readers;
  std::unordered_map<int32_t, std::vector<int32_t>> writers;

  explicit Rematerialization(std::vector<Asm>& newList)
      : list(newList), slot(newList.size()), filled(newList.size()), counter(newList.size()) {}

  void setRemoved(size_t pos) {
    if (isInstruction(list[pos].assembler)) counter.add(pos, -1);
    remove(list[pos].assembler);
  }

  /// The first record after pos that is not a removed record, or none.
  std::optional<size_t> nextPresent(size_t pos) const {
    for (size_t i = pos + 1; i < list.size(); ++i) {
      if (!isRemoved(list[i].assembler)) return i;
    }
    return std::nullopt;
  }

  /// Reloads the constant c of load q (and upper part u) before each use that lies far from
  /// it; the load goes when every use was reloaded.
  void rematerializeConstant(int32_t c, size_t q, std::optional<size_t> u) {
    const bool fromAddi = list[q].assembler.opcode == opcodes::kAddi;
    bool keep = false;
    const auto found = readers.find(c);
    if (found != readers.end()) {
      const std::vector<int32_t>& uses = found->second;
      // A read before the load is reached round a loop; it keeps the register and the load.
      keep = !uses.empty() && uses.front() < static_cast<int32_t>(q);
      for (auto it = std::upper_bound(uses.begin(), uses.end(), static_cast<int32_t>(q)); it != uses.end(); ++it) {
        const auto s = static_cast<size_t>(*it);
        if (counter.before(s) - counter.before(q + 1) < kNearUse) {
          keep = true;
          continue;
        }
        if (filled[s]) {
          // Both slots already reload another constant read here; this one keeps its register.
          keep = true;
          continue;
        }
        auto n = static_cast<int32_t>(Resources::getRegisterCounter()++);
        Asm load(list[q].assembler, list[s].line);
        load.assembler.regD = n;
        list[s - 2] = std::move(load);
        if (isInstruction(list[s - 2].assembler)) counter.add(s - 2, 1);
        if (u) {
          Asm upper(list[*u].assembler, list[s].line);
          upper.assembler.regD = n;
          upper.assembler.regA = fromAddi ? n : 0;
          list[s - 1] = std::move(upper);
          counter.add(s - 1, 1);
        }
        filled[s] = true;
        Assembler& use = list[s].assembler;
        if (use.regA == c) use.regA = n;
        if (use.regB == c) use.regB = n;
      }
    }
    if (keep) return;
    setRemoved(q);
    if (u) setRemoved(*u);
  }
};

int32_t AsmOptimizer::rematerializeConstants(int32_t highest) {
  std::vector<Asm> fresh;
  fresh.reserve(list_.size() * 3);
  std::vector<bool> isSlot;
  isSlot.reserve(list_.size() * 3);
  for (const Asm& e : list_) {
    if (isInstruction(e.assembler)) {
      for (int k = 0; k < 2; ++k) {
        Asm free(e.assembler, e.line);
        free.assembler.opcode = opcodes::kPlaceholder;
        free.assembler.regA = -2;
        fresh.push_back(std::move(free));
        isSlot.push_back(true);
      }
    }
    fresh.push_back(e);
    isSlot.push_back(false);
  }

  // Numbers the list already uses are not fresh, whatever the counter says.
  uint32_t& registerCounter = Resources::getRegisterCounter();
  if (highest >= 0 && registerCounter <= static_cast<uint32_t>(highest)) registerCounter = static_cast<uint32_t>(highest) + 1;
  const auto firstFresh = static_cast<int64_t>(registerCounter);

  Rematerialization r(fresh);
  r.slot = std::move(isSlot);
  for (size_t i = 0; i < fresh.size(); ++i) {
    const Assembler& a = fresh[i].assembler;
    if (isInstruction(a)) r.counter.add(i, 1);
    for (int32_t reg : {a.regA, a.regB, a.regD}) {
      if (reg <= 0) continue;
      const auto pos = static_cast<int32_t>(i);
      if (writesRegister(a, reg)) {
        if (r.writers[reg].empty() || r.writers[reg].back() != pos) r.writers[reg].push_back(pos);
      } else if (readsRegister(a, reg)) {
        if (r.readers[reg].empty() || r.readers[reg].back() != pos) r.readers[reg].push_back(pos);
      }
    }
  }

  for (size_t q = 0; q < fresh.size(); ++q) {
    const Assembler& a = fresh[q].assembler;
    const bool addi = a.opcode == opcodes::kAddi;
    if (a.regA != 0 || !(addi || isRemoved(a))) continue;
    const int32_t c = a.regD;
    // Register 0 always reads zero, and fresh registers are the reloads made here.
    if (c <= 0 || c >= firstFresh) continue;
    std::optional<size_t> u = r.nextPresent(q);
    if (u) {
      const Assembler& upper = fresh[*u].assembler;
      if (upper.opcode != opcodes::kAddiu || upper.regD != c || upper.regA != (addi ? c : 0)) u.reset();
    }
    if (!addi && !u) continue;
    // Only a register no other record writes holds the constant wherever it is read: a loop
    // reaches the records before the load as well.
    const std::vector<int32_t>& written = r.writers[c];
    const bool writtenElsewhere = std::any_of(written.begin(), written.end(), [q, &u](int32_t pos) {
      return static_cast<size_t>(pos) != q && (!u || static_cast<size_t>(pos) != *u);
    });
    if (writtenElsewhere) continue;
    r.rematerializeConstant(c, q, u);
  }

  list_.clear();
  int32_t result = std::max(highest, 0);
  for (size_t i = 0; i < fresh.size(); ++i) {
    const Assembler& a = fresh[i].assembler;
    if (r.slot[i] && isRemoved(a) && a.regA == -2) continue;
    result = std::max({result, a.regA, a.regD, a.regB});
    list_.push_back(std::move(fresh[i]));
  }
  return result;
}

}  // namespace quvane::kadrel
