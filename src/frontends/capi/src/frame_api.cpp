// The functions of the frame that need no connection, and the handle's life.

#include <cstring>
#include <string>
#include <vector>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/mem_file.hpp"
#include "quvane/foundation/result_codes.hpp"

using namespace quvane;
using namespace quvane::capi;

namespace {

// Built once; the addresses stay valid for the rest of the process.
const std::string& versionText() {
  static const std::string* text = new std::string(ApiSession::version());
  return *text;
}

const std::string& commitHashText() {
  static const std::string* text = new std::string(ApiSession::commitHash());
  return *text;
}

}  // namespace

extern "C" {

QVResult_enum qvAPIInit(QVConnectionProxy** handle) {
  if (handle == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  QVConnectionProxy* proxy = createProxy();
  if (proxy == nullptr) return QV_ERROR_MALLOC;
  *handle = proxy;
  return QV_SUCCESS;
}

QVResult_enum qvAPIDestroy(QVConnectionProxy* handle) {
  return destroyProxy(handle);
}

QVResult_enum qvAPIGetVersion(const char** version) {
  if (version == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  *version = versionText().c_str();
  return QV_SUCCESS;
}

QVResult_enum qvAPIGetRevision(uint32_t* revision) {
  if (revision == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  *revision = ApiSession::revision();
  return QV_SUCCESS;
}

QVResult_enum qvAPIGetCommitHash(const char** commitHash) {
  if (commitHash == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  *commitHash = commitHashText().c_str();
  return QV_SUCCESS;
}

QVResult_enum qvAPIGetError(QVResult_enum result, const char** text, int32_t* resultClass) {
  if (text == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return plainBarrier([&] {
    const auto code = static_cast<uint32_t>(result);
    *text = getErrorMessage(code).c_str();
    if (resultClass != nullptr) *resultClass = static_cast<int32_t>(resultCodeClass(code));
  });
}

QVResult_enum qvAPIGetLastError(QVConnectionProxy* handle, char* buffer, uint32_t bufferSize) {
  if (validProxy(handle) == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The next read of the text then says what was wrong with this call, not with an earlier one.
  if (buffer == nullptr) return checkArguments(handle, {{"buffer", buffer}});
  return withEnteredProxy(handle, [&](QVConnectionProxy& proxy) {
    return plainBarrier([&] {
      const std::string& text = proxy.lastError;
      if (text.size() >= bufferSize) QV_THROW(ApiLengthException());
      std::memcpy(buffer, text.data(), text.size());
      std::memset(buffer + text.size(), 0, bufferSize - text.size());
    });
  });
}

void qvAPISetDebugLevel(int32_t severity) {
  plainBarrier([&] { ApiSession::setDebugLevel(severity, "qvAPI"); });
}

void qvAPIWriteDebugLog(int32_t severity, const char* message) {
  if (message == nullptr) return;
  plainBarrier([&] { ApiSession::writeDebugLog(severity, message); });
}

QVResult_enum qvAPIListImplementations(char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return plainBarrier([&] {
    const size_t size = std::strlen(kImplementationName);
    // The name needs two bytes more than its length, as it always has.
    if (size + 1 >= bufferSize) QV_THROW(ApiLengthException());
    std::memcpy(buffer, kImplementationName, size);
    std::memset(buffer + size, 0, bufferSize - size);
  });
}

QVResult_enum ReadMEMFile(const char* fileName, uint8_t* buffer, int32_t bufferSize, int32_t* bytesUsed) {
  if (buffer == nullptr || fileName == nullptr || bufferSize < 0) return QV_ERROR_INVALID_ARGUMENT;
  int32_t result = QV_SUCCESS;
  // Straight into the caller's buffer: a file that fails half way leaves what was stored and its count.
  const QVResult_enum code = plainBarrier(
      [&] { result = readMemFile(fileName, buffer, static_cast<uint32_t>(bufferSize), bytesUsed); });
  return code != QV_SUCCESS ? code : static_cast<QVResult_enum>(result);
}

double qvAPISecondsTimeStamp(uint64_t timeStamp) {
  double seconds = 0.0;
  if (plainBarrier([&] { seconds = static_cast<double>(timeStamp) * 4.761904761904762e-9; }) != QV_SUCCESS) return 0.0;
  return seconds;
}

}  // extern "C"
