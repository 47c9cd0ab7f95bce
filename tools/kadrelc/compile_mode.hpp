// The driver's compile mode: the whole program through the compiler object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kadrelc {

/// Compiles the text for the device type with the debug flags (the listing, tree and scope
/// dumps the compiler prints), then prints every message as "Compiler Error (line: N): text",
/// "Warning (line: N): text" or "Info (line: N): text" ("Compiler Error: text" without a line)
/// and, when the compilation failed, "Compilation failed: " and the reason. Returns 1 on
/// failure, 2 for an unknown device type or setting, else 0. After the messages it prints what
/// the built-ins recorded for the program's metadata, each only when there is some: "Node list:"
/// with the (address, words) pairs, "Required options:" and "External triggering:". With
/// `timingReport` the compiler simulates the program's timing and a successful compile ends with
/// the report's compact JSON line.
/// Settings are "KEY=VALUE" texts: fifo=0|1, cores=N, core=K (the compiled core), group=G (the
/// group of cores), option=NAME (an installed option, repeatable), rate=HZ (the sample rate).
int compileProgram(const std::string& text, std::uint32_t deviceType, std::uint64_t debugFlags,
                   bool timingReport = false, const std::vector<std::string>& settings = {});

}  // namespace kadrelc
