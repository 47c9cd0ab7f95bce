// Feeds arbitrary instruction-record lists through the Kadrel optimiser, then the assembler and
// its listing. Each record takes a few bytes: opcode choice, which operand fields are present,
// their values; the first byte chooses the optimiser's passes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"
#include "quvane/kadrel_backend/awg_assembler.hpp"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
    return static_cast<int32_t>(w);
  }
};

const char* const kLabels[] = {"a", "b", "c", "", "end"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The assembler prints its error text; the fuzzer's output need not carry it.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane::kadrel;
  static const DeviceConstants constants = getDeviceConstants(2);
  const auto table = Assembler::mnemonics();
  Reader in{data, size};
  const uint64_t options = in.byte();
  std::vector<Assembler> records;
  while (in.more() && records.size() < 4096) {
    const uint8_t choice = in.byte();
    const uint8_t present = in.byte();
    Assembler a;
    if (choice < table.size()) a.opcode = table[choice].opcode;
    else if (choice < 200) a.opcode = 2;
    else a.opcode = in.word();
    auto reg = [&] { return static_cast<int32_t>(static_cast<int8_t>(in.byte())); };
    if (present & 1) a.regD = reg();
    if (present & 2) a.regB = reg();
    if (present & 4) a.regA = reg();
    for (int i = 0; i < ((present >> 3) & 3); ++i) a.immediates.push_back(in.word());
    if (present & 32) a.leadImmediates.push_back(in.word());
    if (present & 64 || a.opcode == 2) a.label = kLabels[in.byte() % 5];
    if (present & 128) a.comment = "c";
    records.push_back(std::move(a));
  }
  // Through the optimiser first: it never erases, and a packing that succeeds leaves only the
  // device's registers in use.
  std::vector<AsmList::Asm> list;
  for (size_t i = 0; i < records.size(); ++i) list.emplace_back(records[i], static_cast<int32_t>(i), (i & 3) == 0);
  const auto ignore = [](const std::string&, int32_t) {};
  AsmOptimizer optimizer(constants, options, ignore, ignore);
  try {
    list = optimizer.optimize(optimizer.removeUnreachable(list));
    if (!(options & optimizer_options::kRegisters) && list.size() != records.size()) __builtin_trap();
    if (options & optimizer_options::kRegisters) {
      for (const AsmList::Asm& e : list) {
        const Assembler& a = e.assembler;
        if (a.opcode == -1 || a.opcode == 2) continue;
        for (int32_t reg : {a.regA, a.regB, a.regD}) {
          if (reg >= static_cast<int32_t>(constants.registerCount)) __builtin_trap();
        }
      }
    }
    records.clear();
    for (const AsmList::Asm& e : list) {
      if (e.assembler.opcode != -1) records.push_back(e.assembler);
    }
  } catch (const OptimizeException&) {
  }
  size_t instructions = 0;
  for (const Assembler& a : records) instructions += a.opcode != 2 ? 1 : 0;
  AWGAssembler assembler(constants);
  try {
    assembler.assembleAsmList(records);
    // One word per instruction record, and at most the appended end word besides.
    const size_t words = assembler.getMachineCode().size();
    if (words != instructions && words != instructions + 1) __builtin_trap();
    (void)assembler.listingText(0);
  } catch (const quvane::QVAWGCompilerException&) {
    (void)assembler.getErrorText();
  }
  return 0;
}
