#include "quvane/foundation/exceptions.hpp"

#include <utility>

#include "quvane/foundation/result_codes.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

std::string clientMessage(const std::string& name, int32_t code) {
  return name + " with status code: " + std::to_string(code) + ". " +
         getErrorMessage(static_cast<uint32_t>(code)) + ".";
}

std::string clientMessage(const std::string& name, int32_t code, const std::string& extended) {
  return name + " with status code: " + std::to_string(code) + " - " +
         getErrorMessage(static_cast<uint32_t>(code)) + "." + " Extended information: " + extended;
}

std::string pathText(const std::string& path) { return "Path '" + path + "'."; }

}  // namespace

QVException::QVException() : message_("QVException") {}
QVException::QVException(std::string message) : message_(std::move(message)) {}
QVException::QVException(std::string message, int32_t code)
    : message_(std::move(message)), code_(code) {}

const char* QVException::what() const noexcept { return message_.c_str(); }

QVAPIException::QVAPIException(std::string message) : QVException(std::move(message)) {}
QVAPIException::QVAPIException(std::string message, int32_t code)
    : QVException(std::move(message), code) {}

ClientException::ClientException(const std::string& name, int32_t code)
    : QVAPIException(clientMessage(name, code), code) {}
ClientException::ClientException(const std::string& name, int32_t code, const std::string& extended)
    : QVAPIException(clientMessage(name, code, extended), code), extended_(extended) {}

ApiNotFoundException::ApiNotFoundException(const std::string& path)
    : ClientException("QVAPINotFoundException", QV_WARNING_NOTFOUND, pathText(path)) {}

ApiInvalidKeywordException::ApiInvalidKeywordException(const std::string& keyword)
    : ClientException("QVAPIInvalidKeywordException", QV_WARNING_INVALID_KEYWORD,
                      "Keyword '" + quotedExcerpt(keyword) + "'.") {}

ApiTypeMismatchException::ApiTypeMismatchException(const std::string& path)
    : ClientException("QVAPITypeMismatchException", QV_ERROR_NOT_SUPPORTED, pathText(path)) {}

ApiTimeoutException::ApiTimeoutException() : ClientException("QVAPITimeoutException", QV_ERROR_TIMEOUT) {}
ApiTimeoutException::ApiTimeoutException(const std::string& extended)
    : ClientException("QVAPITimeoutException", QV_ERROR_TIMEOUT, extended) {}

ApiInternalException::ApiInternalException()
    : ClientException("QVAPIInternalException", QV_ERROR_SERVER_INTERNAL) {}
ApiInternalException::ApiInternalException(const std::string& extended)
    : ClientException("QVAPIInternalException", QV_ERROR_SERVER_INTERNAL, extended) {}

ApiLengthException::ApiLengthException() : ClientException("QVAPILengthException", QV_ERROR_LENGTH) {}
ApiLengthException::ApiLengthException(const std::string& extended)
    : ClientException("QVAPILengthException", QV_ERROR_LENGTH, extended) {}

ApiServerException::ApiServerException(int32_t code) : ClientException("QVAPIServerException", code) {}
ApiServerException::ApiServerException(int32_t code, const std::string& extended)
    : ClientException("QVAPIServerException", code, extended) {}

ApiConnectionException::ApiConnectionException()
    : ClientException("QVAPIConnectionException", QV_ERROR_CONNECTION) {}
ApiConnectionException::ApiConnectionException(const std::string& extended)
    : ClientException("QVAPIConnectionException", QV_ERROR_CONNECTION, extended) {}

ApiLevelException::ApiLevelException() : ClientException("QVAPILevelException", QV_ERROR_CONNECTION) {}

ApiCommandException::ApiCommandException() : ClientException("QVAPICommandException", QV_ERROR_COMMAND) {}

ApiSampleLossException::ApiSampleLossException(const std::string& extended)
    : ClientException("QVAPISampleLossException", QV_ERROR_SAMPLE_LOSS, extended) {}

QVIOException::QVIOException(std::string message) : QVException(std::move(message)) {}
QVIOException::QVIOException(std::string message, int32_t code) : QVException(std::move(message), code) {}
QVIOInternalException::QVIOInternalException(const std::string& message) : QVIOException(message) {}
QVIOConnectionResetException::QVIOConnectionResetException(const std::string& message)
    : QVIOException(message) {}

#define QUVANE_DEFINE_PLAIN_EXCEPTION(Name) \
  Name::Name(std::string message) : QVException(std::move(message)) {}
#define QUVANE_DEFINE_DEFAULTED_EXCEPTION(Name) \
  Name::Name() : QVException(#Name) {}          \
  QUVANE_DEFINE_PLAIN_EXCEPTION(Name)

QUVANE_DEFINE_PLAIN_EXCEPTION(QVDeviceException)
QUVANE_DEFINE_DEFAULTED_EXCEPTION(QVSocketException)
QUVANE_DEFINE_PLAIN_EXCEPTION(QVTimeoutException)
QUVANE_DEFINE_PLAIN_EXCEPTION(QVTypeMismatchException)
QUVANE_DEFINE_DEFAULTED_EXCEPTION(QVOutOfRangeException)
QUVANE_DEFINE_DEFAULTED_EXCEPTION(QVInterruptException)
QUVANE_DEFINE_PLAIN_EXCEPTION(QVAWGCompilerException)
QUVANE_DEFINE_PLAIN_EXCEPTION(QVVersionException)
QUVANE_DEFINE_PLAIN_EXCEPTION(QVIllegalPathException)

QVInternalException::QVInternalException(std::string message)
    : QVException(std::move(message), QV_ERROR_SERVER_INTERNAL) {}

std::string reasonOf(const std::exception& failure) {
  const auto* client = dynamic_cast<const ClientException*>(&failure);
  return client != nullptr && !client->extended().empty() ? client->extended() : failure.what();
}

}  // namespace quvane
