// Writing one node value: plain, synchronous (the acknowledged value comes back) and asynchronous.

#include <cstring>
#include <string>
#include <vector>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"

using namespace quvane;
using namespace quvane::capi;

extern "C" {

QVResult_enum qvAPISetValueD(QVConnectionProxy* handle, const char* path, double value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setDouble(path, value); });
}

QVResult_enum qvAPISetComplexData(QVConnectionProxy* handle, const char* path, double real, double imag) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setComplex(path, real, imag); });
}

QVResult_enum qvAPISetValueI(QVConnectionProxy* handle, const char* path, int64_t value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setInt(path, value); });
}

QVResult_enum qvAPISetValueB(QVConnectionProxy* handle, const char* path, const uint8_t* bytes, uint32_t length) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"bytes", bytes}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setByte(path, byteVector(bytes, length)); });
}

QVResult_enum qvAPISetValueString(QVConnectionProxy* handle, const char* path, const char* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setString(path, boundedText(value)); });
}

QVResult_enum qvAPISetValueStringUnicode(QVConnectionProxy* handle, const char* path, const wchar_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.setString(path, wideToUtf8(value)); });
}

QVResult_enum qvAPISyncSetValueD(QVConnectionProxy* handle, const char* path, double* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { *value = session.syncSetDouble(path, *value); });
}

QVResult_enum qvAPISyncSetValueI(QVConnectionProxy* handle, const char* path, int64_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { *value = session.syncSetInt(path, *value); });
}

QVResult_enum qvAPISyncSetValueB(QVConnectionProxy* handle, const char* path, uint8_t* bytes, uint32_t* length,
                                 uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"bytes", bytes}, {"length", length}})) {
    return refused;
  }
  std::vector<uint8_t> value;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) {
    value = byteVector(bytes, *length);
    session.syncSetByte(path, value);
  });
  if (code != QV_SUCCESS) return code;
  *length = static_cast<uint32_t>(value.size());
  // The value is set on the server already; only the copy back does not fit.
  if (value.size() > bufferSize) return bufferTooSmall(handle, value.size(), bufferSize);
  if (!value.empty()) std::memcpy(bytes, value.data(), value.size());
  return QV_SUCCESS;
}

QVResult_enum qvAPISyncSetValueString(QVConnectionProxy* handle, const char* path, const char* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.syncSetString(path, boundedText(value)); });
}

QVResult_enum qvAPISyncSetValueStringUnicode(QVConnectionProxy* handle, const char* path, const wchar_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.syncSetString(path, wideToUtf8(value)); });
}

QVResult_enum qvAPIAsyncSetDoubleData(QVConnectionProxy* handle, const char* path, double value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.asyncSetDouble(path, value); });
}

QVResult_enum qvAPIAsyncSetIntegerData(QVConnectionProxy* handle, const char* path, int64_t value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.asyncSetInt(path, value); });
}

QVResult_enum qvAPIAsyncSetByteArray(QVConnectionProxy* handle, const char* path, const uint8_t* bytes,
                                     uint32_t length) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"bytes", bytes}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.asyncSetByte(path, byteVector(bytes, length)); });
}

QVResult_enum qvAPIAsyncSetString(QVConnectionProxy* handle, const char* path, const char* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.asyncSetString(path, boundedText(value)); });
}

QVResult_enum qvAPIAsyncSetStringUnicode(QVConnectionProxy* handle, const char* path, const wchar_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.asyncSetString(path, wideToUtf8(value)); });
}

}  // extern "C"
