// The driver's compile mode: the whole program through the compiler object.
#pragma once

#include <cstdint>
#include <string>

namespace kadrelc {

/// Compiles the text for the device type with the debug flags (the listing, tree and scope
/// dumps the compiler prints), then prints every message as "Compiler Error (line: N): text",
/// "Warning (line: N): text" or "Info (line: N): text" ("Compiler Error: text" without a line)
/// and, when the compilation failed, "Compilation failed: " and the reason. Returns 1 on
/// failure, 2 for an unknown device type, else 0.
int compileProgram(const std::string& text, std::uint32_t deviceType, std::uint64_t debugFlags);

}  // namespace kadrelc
