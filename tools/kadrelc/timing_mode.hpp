// The driver's timing option: the compiled program's timing report as the image stores it.
#pragma once

#include <iosfwd>

namespace quvane::kadrel {
class Compiler;
}

namespace kadrelc {

/// Writes the compact JSON text of the compiler's timing report and a line break.
void printTimingReport(const quvane::kadrel::Compiler& compiler, std::ostream& out);

}  // namespace kadrelc
