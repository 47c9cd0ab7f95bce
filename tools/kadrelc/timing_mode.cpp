#include "timing_mode.hpp"

#include <ostream>

#include "quvane/kadrel_evaluator/compiler.hpp"

namespace kadrelc {

void printTimingReport(const quvane::kadrel::Compiler& compiler, std::ostream& out) {
  out << compiler.getTimingReportJson() << "\n";
}

}  // namespace kadrelc
