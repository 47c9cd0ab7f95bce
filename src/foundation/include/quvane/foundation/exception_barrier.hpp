#pragma once

// The front ends' exception barrier, which turns exceptions into result codes and texts, and the
// diagnostic text of an exception.

#include <cstdint>
#include <functional>
#include <string>

namespace quvane {

class QVException;

/// "Exception: " + the text of the innermost nested exception, with its source location.
std::string formatExceptionDiagnostics(const QVException& exception);

/// What a user reads of an exception: "Exception: " + the text of the innermost nested exception,
/// without its source location, which goes to the log at debug level.
std::string formatExceptionForUser(const QVException& exception);

/// Runs `work` and turns whatever it throws into a result code (0 when it returns) and, when
/// `errorText` is given, an error text. Never lets an exception escape.
int32_t exceptionBarrier(const std::function<void()>& work, std::string* errorText = nullptr) noexcept;

}  // namespace quvane
