// Compile speed of the Kadrel compiler per statement, for a straight-line program of N
// statements and for a loop of N iterations that the compiler unrolls because its condition is
// compile-time arithmetic. Each iteration parses the same text alone (the front's parseProgram)
// and then compiles it as the driver does; the counters give time and heap allocations per
// statement for both, and ratio_vs_parse, the compile time over the parse time. Both per-statement
// figures should stay flat as N doubles: anything that grows with N is work repeated per
// statement over the whole program.
//
// BM_CompileRunTimeBlocks runs every stage up to the machine words (load planning, emission,
// optimiser, assembler) on blocks with a run-time if/else and a run-time while that play waves, at
// 1, 10 and 100 times its smallest size, against `luac5.4 -p` on a Lua file of the same statements
// (ratio_vs_luac: our seconds over luac's), taking turns round by round. Each figure is the median
// of the warm rounds with their spread (_min, _max); _cold is the first round of the size.
// BM_CompileGrowth compiles the three sizes in turns, one compile each, and gives the growth of
// the time per statement as ratio_10x_vs_1x and ratio_100x_vs_1x, which should stay within 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "luac_run.hpp"
#include "round_stats.hpp"
#include "smoke_run.hpp"

// ---- allocation count: every operator new of the process goes through here ----

namespace {

std::atomic<std::uint64_t> allocations{0};

void* allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (::posix_memalign(&p, align, size == 0 ? 1 : size) == 0) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace quvane::kadrel;
using Clock = std::chrono::steady_clock;
using quvane::bench::warmRounds;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Program {
  std::string text;
  std::int64_t statements = 0;
};

// Every name declared once and read later, so the global scope grows with the program: a
// constant folded from literals, a register variable built from the previous one and the
// constant, a compile-time variable updated from itself, a register update.
Program straightLine(std::int64_t statements) {
  Program p;
  p.text = "var v0 = 0;\ncvar k = 1;\n";
  p.statements = 2;
  for (std::int64_t i = 1; p.statements < statements; ++i) {
    const std::string n = std::to_string(i);
    const std::string previous = std::to_string(i - 1);
    const std::string lines[] = {
        "const c" + n + " = " + n + " * 2 + 1;",
        "var v" + n + " = v" + previous + " + c" + n + ";",
        "k = k * 3 % 1000 + c" + n + ";",
        "v" + n + " = v" + n + " + k;",
    };
    for (const auto& line : lines) {
      if (p.statements == statements) break;
      p.text += line;
      p.text += '\n';
      ++p.statements;
    }
  }
  return p;
}

// The condition is compile-time, so the body is compiled once per iteration: a compile-time
// recurrence and a register addition of its value. Statements counted: the two of the body per
// iteration.
Program unrolledLoop(std::int64_t iterations) {
  Program p;
  p.text = "var acc = 0;\ncvar j;\ncvar t = 0;\nfor (j = 0; j < " + std::to_string(iterations) +
           "; j = j + 1) {\n  t = (t * 7 + j) % 1013;\n  acc = acc + t;\n}\n";
  p.statements = 2 * iterations;
  return p;
}

const DeviceConstants& constants() {
  static const DeviceConstants c = getDeviceConstants(CATRELLI);
  return c;
}

// One compilation as the driver runs it: the compiler with the built-in table as its only stage.
// Empty text when it compiled; otherwise the first message.
std::string compile(const std::string& text) {
  AWGCompilerConfig config;
  auto wavetable = std::make_shared<Wavetable>(constants(), 0, 0, std::string());
  Compiler compiler(config, constants(), wavetable);
  auto builtins = std::make_shared<CustomFunctions>(
      config, constants(), wavetable, nullptr, compiler.asmCommands,
      [&compiler](const std::string& warning) { compiler.warning(warning, -1); });
  CompilerStages stages;
  stages.builtins = builtins;
  compiler.setStages(std::move(stages));
  std::string failure;
  try {
    auto records = compiler.compile(text);
    benchmark::DoNotOptimize(records.data());
    if (records.empty()) failure = "no records";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  for (const auto& message : compiler.getMessages()) {
    if (message.type == CompilerMessage::Error)
      return std::to_string(message.line) + ": " + message.message;
  }
  return failure;
}

void measure(benchmark::State& state, const Program& program) {
  ParserContext context;
  bool parseFailed = false;
  context.setMessageCallback([&](std::int32_t, const std::string&) {
    parseFailed = true;
    context.setError();
  });
  double parseSeconds = 0.0;
  double compileSeconds = 0.0;
  std::uint64_t parseAllocations = 0;
  std::uint64_t compileAllocations = 0;
  // Per iteration, compile ÷ parse: the first is the cold figure.
  std::vector<double> ratios;
  for (auto _ : state) {
    std::uint64_t before = allocations.load(std::memory_order_relaxed);
    auto start = Clock::now();
    {
      auto root = parseProgram(context, program.text);
      benchmark::DoNotOptimize(root.get());
    }
    const double parseIteration = secondsSince(start);
    parseSeconds += parseIteration;
    parseAllocations += allocations.load(std::memory_order_relaxed) - before;
    if (parseFailed || context.hasError()) {
      state.SkipWithError("the generated program does not parse");
      return;
    }

    before = allocations.load(std::memory_order_relaxed);
    start = Clock::now();
    const std::string failure = compile(program.text);
    const double compileIteration = secondsSince(start);
    compileAllocations += allocations.load(std::memory_order_relaxed) - before;
    if (!failure.empty()) {
      state.SkipWithError(("the generated program does not compile: " + failure).c_str());
      return;
    }
    compileSeconds += compileIteration;
    ratios.push_back(compileIteration / parseIteration);
    state.SetIterationTime(compileIteration);
  }
  const double runs = static_cast<double>(state.iterations());
  const double statements = static_cast<double>(program.statements) * runs;
  state.SetItemsProcessed(static_cast<std::int64_t>(statements));
  state.counters["statements"] = static_cast<double>(program.statements);
  state.counters["ns_per_stmt"] = compileSeconds * 1e9 / statements;
  state.counters["allocs_per_stmt"] = static_cast<double>(compileAllocations) / statements;
  state.counters["parse_ns_per_stmt"] = parseSeconds * 1e9 / statements;
  state.counters["parse_allocs_per_stmt"] = static_cast<double>(parseAllocations) / statements;
  state.counters["ratio_vs_parse"] = compileSeconds / parseSeconds;
  state.counters["ratio_vs_parse_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_vs_parse_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_vs_parse_cold"] = ratios.front();
}

void BM_CompileStraightLine(benchmark::State& state) { measure(state, straightLine(state.range(0))); }

void BM_CompileUnrolledLoop(benchmark::State& state) { measure(state, unrolledLoop(state.range(0))); }

void sizes(benchmark::internal::Benchmark* b, std::int64_t first) {
  const std::int64_t smallest = quvane::bench::smokeRun() ? first / 50 : first;
  for (std::int64_t n = smallest; n <= 4 * smallest; n *= 2) b->Arg(n);
  b->UseManualTime();
  b->Unit(benchmark::kMillisecond);
}

// ---- run-time control flow, waves and plays through every stage, against luac ----

struct PairedProgram {
  std::string kadrel;
  std::string lua;
  std::int64_t statements = 0;
};

// Eight waves made once, then blocks of eleven statements: register arithmetic, a run-time
// if/else and a run-time while that each play a wave, a user-register write and a play. The Lua
// text has the same statements line for line.
PairedProgram runTimeBlocks(std::int64_t blocks) {
  PairedProgram p;
  p.kadrel = "var x = 0;\nvar n = 0;\n";
  p.lua = "local x = 0\nlocal n = 0\n";
  p.statements = 2;
  for (int k = 0; k < 8; ++k) {
    const std::string w = std::to_string(k);
    p.kadrel += "wave w" + w + " = sine(64, 1.0, " + w + ", 1);\n";
    p.lua += "local w" + w + " = sine(64, 1.0, " + w + ", 1)\n";
    ++p.statements;
  }
  for (std::int64_t i = 0; i < blocks; ++i) {
    const auto wave = [i](int k) {
      std::string name = "w";
      name += std::to_string((i + k) % 8);
      return name;
    };
    const std::string step = std::to_string(i % 7);
    p.kadrel += "x = x + " + step + ";\nif (x > 10) {\n  playWave(" + wave(0) + ");\n  x = x - 10;\n} else {\n" +
                "  playWave(" + wave(1) + ");\n}\nwhile (n < 2) {\n  n = n + 1;\n  playWave(" + wave(2) +
                ");\n}\nn = 0;\nsetUserReg(0, x);\nplayWave(" + wave(3) + ");\n";
    p.lua += "x = x + " + step + "\nif x > 10 then\n  play(" + wave(0) + ")\n  x = x - 10\nelse\n" + "  play(" +
             wave(1) + ")\nend\nwhile n < 2 do\n  n = n + 1\n  play(" + wave(2) + ")\nend\nn = 0\n" +
             "setUserReg(0, x)\nplay(" + wave(3) + ")\n";
    p.statements += 11;
  }
  return p;
}

// Every stage of the AWG compiler up to the machine words; the device's memory checks after them
// are left out, as a program a hundred times the smallest size fits no instrument. Empty when it
// compiled; otherwise the first error. `seconds` excludes making the compiler.
std::string compileAllStages(const std::string& text, double& seconds) {
  AWGCompilerConfig config;
  AWGCompiler compiler(config);
  AWGCompilerImpl& impl = compiler.impl();
  std::string failure;
  const auto start = Clock::now();
  try {
    const auto records = impl.compiler.compile(text);
    impl.assembler->assembleAsmList(records);
    benchmark::DoNotOptimize(impl.assembler->getMachineCode().data());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  seconds = secondsSince(start);
  for (const auto& message : impl.compiler.getMessages()) {
    if (message.type == CompilerMessage::Error) return std::to_string(message.line) + ": " + message.message;
  }
  return failure;
}

void BM_CompileRunTimeBlocks(benchmark::State& state) {
  const PairedProgram program = runTimeBlocks(state.range(0));
  quvane::bench::TempFile luaFile(program.lua);
  if (luaFile.path().empty()) {
    state.SkipWithError("cannot write the Lua file to /tmp");
    return;
  }
  std::vector<double> nsPerStatement;
  std::vector<double> luacNsPerStatement;
  std::vector<double> ratios;
  const double statements = static_cast<double>(program.statements);
  for (auto _ : state) {
    double seconds = 0.0;
    const std::string failure = compileAllStages(program.kadrel, seconds);
    if (!failure.empty()) {
      state.SkipWithError(("the generated program does not compile: " + failure).c_str());
      return;
    }
    const double luac = quvane::bench::runLuac(luaFile.path());
    if (luac < 0) {
      // The comparison is what the benchmark is for: without luac the run fails, it does not report half.
      std::cerr << "kadrel_compile_bench: " << quvane::bench::luacProgram() << " -p " << luaFile.path()
                << " failed (is lua5.4 installed? scripts/install-deps.sh installs it)\n";
      luaFile.discard();
      std::exit(1);
    }
    nsPerStatement.push_back(seconds * 1e9 / statements);
    luacNsPerStatement.push_back(luac * 1e9 / statements);
    ratios.push_back(seconds / luac);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(statements) * state.iterations());
  state.counters["statements"] = statements;
  state.counters["ns_per_stmt_cold"] = nsPerStatement.front();
  state.counters["ratio_vs_luac_cold"] = ratios.front();
  quvane::bench::reportSpread(state, "ns_per_stmt", warmRounds(nsPerStatement));
  quvane::bench::reportSpread(state, "luac_ns_per_stmt", warmRounds(luacNsPerStatement));
  quvane::bench::reportSpread(state, "ratio_vs_luac", warmRounds(ratios));
  state.counters["warm_rounds"] = static_cast<double>(warmRounds(ratios).size());
}

// The three sizes of BM_CompileRunTimeBlocks in turns, one compile of each per round, so that a
// change of the machine's load between sizes does not pass for growth, and every compile meets
// what a user's meets: a process that compiled another program before. The round's
// ratio_10x_vs_1x and ratio_100x_vs_1x are its time per statement over the 1x one's. Medians with
// their spread; _cold compares the first compile of each size, after one small compile has set up
// what a process sets up once.
void BM_CompileGrowth(benchmark::State& state) {
  const std::int64_t smallest = quvane::bench::smokeRun() ? 2 : 100;
  const int rounds = quvane::bench::smokeRun() ? 1 : 15;
  std::vector<PairedProgram> programs;
  for (std::int64_t blocks = smallest; blocks <= 100 * smallest; blocks *= 10) programs.push_back(runTimeBlocks(blocks));
  const std::vector<std::string> names = {"1x", "10x", "100x"};
  std::vector<std::vector<double>> nsPerStatement(programs.size());
  for (auto _ : state) {
    double setUp = 0.0;
    compileAllStages(runTimeBlocks(1).kadrel, setUp);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        // Each round starts with another size, so that no size always follows the largest.
        const std::size_t i = (k + static_cast<std::size_t>(r)) % programs.size();
        double seconds = 0.0;
        const std::string failure = compileAllStages(programs[i].kadrel, seconds);
        if (!failure.empty()) {
          state.SkipWithError(("the generated program does not compile: " + failure).c_str());
          return;
        }
        nsPerStatement[i].push_back(seconds * 1e9 / static_cast<double>(programs[i].statements));
      }
    }
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::vector<double>& ns = nsPerStatement[i];
    state.counters["ns_per_stmt_cold_" + names[i]] = ns.front();
    quvane::bench::reportSpread(state, "ns_per_stmt_" + names[i], warmRounds(ns));
    if (i == 0) continue;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < ns.size(); ++r) ratios.push_back(ns[r] / nsPerStatement[0][r]);
    state.counters["ratio_" + names[i] + "_vs_1x_cold"] = ratios.front();
    quvane::bench::reportSpread(state, "ratio_" + names[i] + "_vs_1x", warmRounds(ratios));
  }
}

BENCHMARK(BM_CompileStraightLine)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, 10000); });
BENCHMARK(BM_CompileUnrolledLoop)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, 500); });
// 100 blocks are 1110 statements; then 10 and 100 times as many.
BENCHMARK(BM_CompileRunTimeBlocks)->Apply([](benchmark::internal::Benchmark* b) {
  const std::int64_t smallest = quvane::bench::smokeRun() ? 2 : 100;
  for (std::int64_t n = smallest; n <= 100 * smallest; n *= 10) b->Arg(n);
  // Long enough for a few warm rounds of the largest size beside its cold one.
  if (!quvane::bench::smokeRun()) b->MinTime(6);
  b->UseManualTime();
  b->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_CompileGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
