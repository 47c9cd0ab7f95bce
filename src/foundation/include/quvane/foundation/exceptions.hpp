#pragma once

// The QVException family and QV_THROW, which attaches the throw site.

#include <cstdint>
#include <exception>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string>

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include "quvane/foundation/qv_result.h"

// GCC 12 has no column builtin; clang 14 with libstdc++ 12 has no std::source_location.
#if defined(__clang__)
#define QUVANE_SOURCE_COLUMN() __builtin_COLUMN()
#else
#define QUVANE_SOURCE_COLUMN() std::source_location::current().column()
#endif

/// Raises an exception of the QVException family with the throw site's file, line,
/// bare function name and column attached.
#define QV_THROW(exception)                                                                  \
  ::boost::throw_exception((exception), ::boost::source_location(__FILE__, __LINE__, __func__, \
                                                                 QUVANE_SOURCE_COLUMN()))

namespace quvane {

/// Root of every exception of the system: a message and a result code.
class QVException : public std::exception, public boost::exception {
 public:
  QVException();
  explicit QVException(std::string message);
  QVException(std::string message, int32_t code);

  const char* what() const noexcept override;
  int32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  int32_t code_ = QV_ERROR_GENERAL;
};

class QVAPIException : public QVException {
 public:
  explicit QVAPIException(std::string message);
  QVAPIException(std::string message, int32_t code);
};

/// A client exception writes its class text, its code and the code's message into its text.
class ClientException : public QVAPIException {
 public:
  ClientException(const std::string& name, int32_t code);
  ClientException(const std::string& name, int32_t code, const std::string& extended);
  /// The extended information alone; empty when there is none.
  const std::string& extended() const noexcept { return extended_; }

 private:
  std::string extended_;
};

class ApiNotFoundException : public ClientException {
 public:
  explicit ApiNotFoundException(const std::string& path);
};

class ApiInvalidKeywordException : public ClientException {
 public:
  explicit ApiInvalidKeywordException(const std::string& keyword);
};

class ApiTypeMismatchException : public ClientException {
 public:
  explicit ApiTypeMismatchException(const std::string& path);
};

class ApiTimeoutException : public ClientException {
 public:
  ApiTimeoutException();
  /// With a text saying what timed out.
  explicit ApiTimeoutException(const std::string& extended);
};

class ApiInternalException : public ClientException {
 public:
  ApiInternalException();
  explicit ApiInternalException(const std::string& extended);
};

class ApiLengthException : public ClientException {
 public:
  ApiLengthException();
  explicit ApiLengthException(const std::string& extended);
};

class ApiServerException : public ClientException {
 public:
  explicit ApiServerException(int32_t code);
  ApiServerException(int32_t code, const std::string& extended);
};

class ApiConnectionException : public ClientException {
 public:
  ApiConnectionException();
  explicit ApiConnectionException(const std::string& extended);
};

class ApiLevelException : public ClientException {
 public:
  ApiLevelException();
};

class ApiCommandException : public ClientException {
 public:
  ApiCommandException();
};

class ApiSampleLossException : public ClientException {
 public:
  explicit ApiSampleLossException(const std::string& extended);
};

class QVIOException : public QVException {
 public:
  explicit QVIOException(std::string message);
  QVIOException(std::string message, int32_t code);
};

class QVIOInternalException : public QVIOException {
 public:
  explicit QVIOInternalException(const std::string& message);
};

class QVIOConnectionResetException : public QVIOException {
 public:
  explicit QVIOConnectionResetException(const std::string& message);
};

/// Exceptions that differ from QVException only by their type and default message.
#define QUVANE_DECLARE_PLAIN_EXCEPTION(Name)                 \
  class Name : public QVException {                          \
   public:                                                   \
    explicit Name(std::string message);                      \
  };
#define QUVANE_DECLARE_DEFAULTED_EXCEPTION(Name)             \
  class Name : public QVException {                          \
   public:                                                   \
    Name();                                                  \
    explicit Name(std::string message);                      \
  };

QUVANE_DECLARE_PLAIN_EXCEPTION(QVDeviceException)
QUVANE_DECLARE_DEFAULTED_EXCEPTION(QVSocketException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVTimeoutException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVTypeMismatchException)
QUVANE_DECLARE_DEFAULTED_EXCEPTION(QVOutOfRangeException)
QUVANE_DECLARE_DEFAULTED_EXCEPTION(QVInterruptException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVInternalException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVAWGCompilerException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVVersionException)
QUVANE_DECLARE_PLAIN_EXCEPTION(QVIllegalPathException)

#undef QUVANE_DECLARE_PLAIN_EXCEPTION
#undef QUVANE_DECLARE_DEFAULTED_EXCEPTION

/// Why a call failed, for a message that gives its own context: a client exception's extended
/// information alone when it has one, else the whole text.
std::string reasonOf(const std::exception& failure);

}  // namespace quvane
