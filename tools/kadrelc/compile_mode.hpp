// The driver's compile mode: the whole program through the compiler object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"

namespace kadrelc {

/// Applies one "KEY=VALUE" setting of the kind CompileOptions::settings lists; false for an
/// unknown key or a value that is not a non-negative number.
bool applySetting(quvane::kadrel::AWGCompilerConfig& config, const std::string& setting);

/// Compiles the text for the device type with the debug flags (the listing, tree and scope
/// dumps the compiler prints), then prints every message as "Compiler Error (line: N): text",
/// "Warning (line: N): text" or "Info (line: N): text" ("Compiler Error: text" without a line)
/// and, when the compilation failed, "Compilation failed: " and the reason. Returns 1 on
/// failure, 2 for an unknown device type or setting or an image that cannot be written, else 0. After the messages it prints what
/// the built-ins recorded for the program's metadata, each only when there is some: "Node list:"
/// with the (address, words) pairs, "Required options:" and "External triggering:"; then the
/// timing report's compact JSON line, the placeholder nodes and the assembled words when the
/// options ask for them, and writes the program image. The compile runs through the compiler
/// front object with every real stage; device type 2 compiles in FIFO play mode unless fifo=0 is
/// set.
struct CompileOptions {
  bool timingReport = false;      // simulate the timing and print the report
  bool machineWords = false;      // print the assembled words
  bool placeholderNodes = false;  // list the program-tree placeholders of the compiled program
  std::string elfPath;            // write the program image there after a successful compile
  // "KEY=VALUE" texts: fifo=0|1, nocache=0|1 (waveform loads under program control), cores=N,
  // core=K (the compiled core), group=G (the group of cores), option=NAME (an installed option,
  // repeatable), rate=HZ (the sample rate), optimizer=BITS (the optimiser's pass mask, default 255).
  std::vector<std::string> settings;
  // Waveform files and folders, loaded before the program compiles.
  std::vector<std::string> waves;
};
int compileProgram(const std::string& text, std::uint32_t deviceType, std::uint64_t debugFlags,
                   const CompileOptions& options = {});

}  // namespace kadrelc
