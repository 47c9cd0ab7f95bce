// Records per second through the Kadrel optimiser and assembler for a program of about a
// million records, against a plain copy and scan of the same records. The program repeats a
// block as the compiler emits it: every value in a fresh register, a split constant load, a
// loop with its labels, a branch to the next label and a dead write.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"
#include "quvane/kadrel_backend/awg_assembler.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane::kadrel;
using Asm = AsmList::Asm;

Asm rec(int32_t opcode, int32_t regD, int32_t regA, std::vector<int32_t> imm = {}, std::string label = {}) {
  Assembler a(opcode);
  a.regD = regD;
  a.regA = regA;
  a.immediates = std::move(imm);
  a.label = std::move(label);
  return Asm(std::move(a), 1);
}

std::vector<Asm> program(int64_t records) {
  std::vector<Asm> list;
  list.reserve(static_cast<size_t>(records) + 16);
  int32_t reg = 1;
  for (int64_t block = 0; static_cast<int64_t>(list.size()) < records; ++block) {
    const std::string loop = "loop" + std::to_string(block);
    const std::string next = "next" + std::to_string(block);
    const int32_t count = reg++, value = reg++, dead = reg++;
    list.push_back(rec(opcodes::kAddi, count, 0, {0}));
    list.push_back(rec(opcodes::kAddiu, count, count, {3}));
    list.push_back(rec(opcodes::kLabel, -1, -1, {}, loop));
    list.push_back(rec(opcodes::kLd, value, -1, {7}));
    list.push_back(rec(opcodes::kAddi, dead, 0, {9}));
    list.push_back(rec(opcodes::kSt, -1, value, {5}));
    list.push_back(rec(opcodes::kAddi, count, count, {-1}));
    list.push_back(rec(opcodes::kBrnz, -1, count, {}, loop));
    list.push_back(rec(opcodes::kJmp, -1, -1, {}, next));
    list.push_back(rec(opcodes::kLabel, -1, -1, {}, next));
  }
  list.push_back(rec(opcodes::kEnd, -1, -1));
  return list;
}

std::vector<int64_t> sizes() {
  if (quvane::bench::smokeRun()) return {1000, 2000};
  return {500000, 1000000, 2000000};
}

void withSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : sizes()) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

const DeviceConstants& constants() {
  static const DeviceConstants c = getDeviceConstants(2);
  return c;
}

std::vector<Asm> optimized(const std::vector<Asm>& list) {
  const auto ignore = [](const std::string&, int32_t) {};
  AsmOptimizer optimizer(constants(), optimizer_options::kAll, ignore, ignore);
  return optimizer.optimize(optimizer.removeUnreachable(list));
}

// The plain way: copy the records and look at each once.
void BM_CopyAndScan(benchmark::State& state) {
  const std::vector<Asm> list = program(state.range(0));
  for (auto _ : state) {
    std::vector<Asm> copy = list;
    int64_t sum = 0;
    for (const Asm& e : copy) sum += e.assembler.opcode + e.assembler.regA + e.assembler.regD;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_Optimize(benchmark::State& state) {
  const std::vector<Asm> list = program(state.range(0));
  for (auto _ : state) {
    std::vector<Asm> out = optimized(list);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_OptimizeAndAssemble(benchmark::State& state) {
  const std::vector<Asm> list = program(state.range(0));
  for (auto _ : state) {
    const std::vector<Asm> out = optimized(list);
    std::vector<Assembler> records;
    records.reserve(out.size());
    for (const Asm& e : out) {
      if (e.assembler.opcode != opcodes::kPlaceholder) records.push_back(e.assembler);
    }
    AWGAssembler assembler(constants());
    assembler.assembleAsmList(records);
    benchmark::DoNotOptimize(assembler.getMachineCode().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

BENCHMARK(BM_CopyAndScan)->Apply(withSizes);
BENCHMARK(BM_Optimize)->Apply(withSizes);
BENCHMARK(BM_OptimizeAndAssemble)->Apply(withSizes);

}  // namespace

