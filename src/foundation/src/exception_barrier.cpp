#include "quvane/foundation/exception_barrier.hpp"

#include <new>
#include <string_view>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include "quvane/foundation/build_info.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

constexpr int maxNestingSteps = 512;

// The throw file as a path from the root of the source tree.
std::string sourceRelativePath(const char* recordedFile) {
  std::string path = logging::absoluteSourcePath(recordedFile);
  const std::string root = std::string(detail::sourceDirectory()) + "/";
  if (path.compare(0, root.size(), root) == 0) {
    path.erase(0, root.size());
  }
  return path;
}

boost::exception_ptr innermost(boost::exception_ptr current) {
  for (int step = 0; step < maxNestingSteps; ++step) {
    try {
      boost::rethrow_exception(current);
    } catch (const boost::exception& e) {
      const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
      if (nested == nullptr || !*nested) {
        return current;
      }
      current = *nested;
    } catch (...) {
      return current;
    }
  }
  return current;
}

void logCaught(std::string_view prefix) {
  logging::LogRecord record(logging::Severity::error);
  if (record) {
    record.stream() << prefix << boost::current_exception_diagnostic_information();
  }
}

}  // namespace

std::string formatExceptionDiagnostics(const QVException& exception) {
  std::string body;
  try {
    boost::rethrow_exception(innermost(boost::copy_exception(exception)));
  } catch (const QVException& e) {
    body = e.what();
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    if (file != nullptr && *file != nullptr && line != nullptr && *line != -1) {
      body += "\nSource: " + sourceRelativePath(*file) + ":" + std::to_string(*line);
    }
  } catch (const std::exception& e) {
    body = e.what();
  } catch (...) {
    body = "<unknown exception type>";
  }
  return "Exception: " + body;
}

std::string formatExceptionForUser(const QVException& exception) {
  QV_LOG(debug) << formatExceptionDiagnostics(exception);
  try {
    boost::rethrow_exception(innermost(boost::copy_exception(exception)));
  } catch (const std::exception& e) {
    return std::string("Exception: ") + e.what();
  } catch (...) {
  }
  return "Exception: <unknown exception type>";
}

int32_t exceptionBarrier(const std::function<void()>& work, std::string* errorText) noexcept {
  const auto setText = [errorText](const char* text) {
    if (errorText != nullptr) {
      *errorText = text;
    }
  };
  try {
    try {
      work();
      return 0;
    } catch (const ClientException& e) {
      setText(e.what());
      return e.code();
    } catch (const QVException& e) {
      logCaught("Caught QVException:\n");
      setText(e.what());
      return e.code();
    } catch (const std::bad_alloc& e) {
      logCaught("Caught std::bad_alloc exception:\n");
      setText(e.what());
      return QV_ERROR_MALLOC;
    } catch (const std::exception& e) {
      logCaught("Caught std exception:\n");
      setText(e.what());
      return QV_ERROR_GENERAL;
    } catch (...) {
      logCaught("Caught unknown exception:\n");
      setText("Unknown error");
      return QV_ERROR_GENERAL;
    }
  } catch (...) {
    return QV_ERROR_GENERAL;
  }
}

}  // namespace quvane
