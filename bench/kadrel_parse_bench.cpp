// Parsing speed of the Kadrel front: lines per second for a generated program of assignments,
// arithmetic and if/else and while blocks, against the Lua 5.4 compiler checking a Lua file of
// the same statements (`luac5.4 -p`, run as a child process on a temporary file) in the same
// iteration. The counter ratio_vs_luac is our seconds over luac's, as in the compile benchmark:
// below 1 we parse faster than a user would check the same statements in Lua, process start
// included. luac_startup_s is the child's time for an empty file, so the two can be told apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "luac_run.hpp"
#include "smoke_run.hpp"

namespace {

using quvane::bench::luacProgram;
using quvane::bench::runLuac;
using quvane::bench::TempFile;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Programs {
  std::string kadrel;
  std::string lua;
  int lines = 0;
};

// The same statements line for line; the chunk below is repeated until `lines` is reached.
Programs generate(int lines) {
  static const char* const kKadrel[] = {
      "a = b + 3 * c;",
      "b = (a - c) / 2;",
      "if (a > b) {",
      "  c = c + 1;",
      "} else {",
      "  c = c - 1;",
      "}",
      "while (c < 10) {",
      "  c = c + a % 3;",
      "}",
  };
  static const char* const kLua[] = {
      "a = b + 3 * c",
      "b = (a - c) / 2",
      "if a > b then",
      "  c = c + 1",
      "else",
      "  c = c - 1",
      "end",
      "while c < 10 do",
      "  c = c + a % 3",
      "end",
  };
  constexpr int kChunk = 10;
  Programs p;
  p.kadrel = "var a = 0, b = 1, c = 2;\n";
  p.lua = "local a, b, c = 0, 1, 2\n";
  p.lines = 1;
  while (p.lines + kChunk <= lines) {
    for (int i = 0; i < kChunk; ++i) {
      p.kadrel += kKadrel[i];
      p.kadrel += '\n';
      p.lua += kLua[i];
      p.lua += '\n';
    }
    p.lines += kChunk;
  }
  for (; p.lines < lines; ++p.lines) {
    p.kadrel += "a = a + 1;\n";
    p.lua += "a = a + 1\n";
  }
  return p;
}

// The benchmark exists to compare with luac: without it the run must fail, not report half.
[[noreturn]] void luacFailed(TempFile& failed, TempFile& other) {
  std::cerr << "kadrel_parse_bench: " << luacProgram() << " -p " << failed.path()
            << " failed (is lua5.4 installed? scripts/install-deps.sh installs it)\n";
  failed.discard();
  other.discard();
  std::exit(1);
}

void BM_KadrelParse(benchmark::State& state) {
  const int lines = quvane::bench::smokeRun() ? 1000 : static_cast<int>(state.range(0));
  const Programs programs = generate(lines);
  TempFile luaFile(programs.lua);
  TempFile emptyFile("");
  if (luaFile.path().empty() || emptyFile.path().empty()) {
    state.SkipWithError("cannot write the Lua file to /tmp");
    return;
  }
  const double startup = runLuac(emptyFile.path());
  if (startup < 0) {
    luacFailed(emptyFile, luaFile);
  }

  quvane::kadrel::ParserContext context;
  std::string firstMessage;
  context.setMessageCallback([&](int32_t line, const std::string& text) {
    if (firstMessage.empty()) firstMessage = std::to_string(line) + ": " + text;
    context.setError();
  });
  double oursSeconds = 0.0;
  double luacSeconds = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      auto root = quvane::kadrel::parseProgram(context, programs.kadrel);
      benchmark::DoNotOptimize(root.get());
    }
    const double oursIteration = secondsSince(start);
    if (context.hasError()) {
      state.SkipWithError(("the generated program does not parse: " + firstMessage).c_str());
      return;
    }
    const double luacIteration = runLuac(luaFile.path());
    if (luacIteration < 0) {
      luacFailed(luaFile, emptyFile);
    }
    oursSeconds += oursIteration;
    luacSeconds += luacIteration;
    state.SetIterationTime(oursIteration);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * programs.lines);
  state.counters["lines_per_s"] = programs.lines * iterations / oursSeconds;
  state.counters["luac_lines_per_s"] = programs.lines * iterations / luacSeconds;
  state.counters["luac_startup_s"] = startup;
  state.counters["ratio_vs_luac"] = oursSeconds / luacSeconds;
}
BENCHMARK(BM_KadrelParse)->Arg(100000)->ArgName("lines")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
