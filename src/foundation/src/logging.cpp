// Placeholder until the logger lands: logging stays disabled.
#include "quvane/foundation/logging.hpp"

#include <ostream>

namespace quvane::logging {
namespace detail {
std::atomic<bool> loggingEnabled{false};
struct OpenRecord {
  std::ostringstream text;
};
}  // namespace detail

std::ostream& LogRecord::stream() { return record_->text; }
void LogRecord::open(Severity) noexcept {}
void LogRecord::push() noexcept {}

std::string absoluteSourcePath(const std::string& path) { return path; }

}  // namespace quvane::logging
