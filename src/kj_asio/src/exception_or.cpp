#include "quvane/kj_asio/exception_or.hpp"

#include <sstream>

#include "quvane/foundation/logging.hpp"

namespace quvane::utils::ts {

ExceptionOr<void> ok() noexcept { return ExceptionOr<void>(); }

ExceptionOr<void> captureException() noexcept {
  if (std::exception_ptr current = std::current_exception()) {
    return ExceptionOr<void>(std::move(current));
  }
  try {
    return ExceptionOr<void>(QVException("Attempting to capture an exception, but no exception is active."));
  } catch (...) {
    // Only an allocation failure gets here; carry that instead.
    return ExceptionOr<void>(std::current_exception());
  }
}

namespace detail {

ExceptionOr<void> collapseExceptions(const std::exception_ptr* exceptions, std::size_t count) {
  if (count == 0) {
    return ok();
  }
  if (count > 1) {
    try {
      std::ostringstream text;
      text << "Collapsing " << count << " ExceptionOr<void> into one. The dropped exceptions are:";
      for (std::size_t i = 1; i < count; ++i) {
        text << "\n";
        try {
          if (!exceptions[i]) {
            throw std::bad_exception();
          }
          std::rethrow_exception(exceptions[i]);
        } catch (const std::exception& e) {
          text << e.what();
        } catch (...) {
          text << "<unknown exception type>";
        }
      }
      logging::logDroppedExceptions(text);
    } catch (...) {
      // The report is a courtesy; it must never replace the result.
    }
  }
  return ExceptionOr<void>(exceptions[0]);
}

}  // namespace detail

}  // namespace quvane::utils::ts
