// Reading the current value of one node.

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"

using namespace quvane;
using namespace quvane::capi;

namespace {

// Samples come into a local record and reach the caller's only after the session succeeded.
template <typename Record, typename Get>
QVResult_enum getRecord(QVConnectionProxy* handle, const char* path, Record* out, Get get) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", out}})) return refused;
  Record local{};
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) { local = get(session, path); });
  if (code == QV_SUCCESS) *out = local;
  return code;
}

}  // namespace

extern "C" {

QVResult_enum qvAPIGetValueD(QVConnectionProxy* handle, const char* path, double* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { *value = session.getDouble(path); });
}

QVResult_enum qvAPIGetValueI(QVConnectionProxy* handle, const char* path, int64_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { *value = session.getInt(path); });
}

QVResult_enum qvAPIGetComplexData(QVConnectionProxy* handle, const char* path, double* real, double* imag) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"real", real}, {"imag", imag}})) {
    return refused;
  }
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    const std::complex<double> value = session.getComplex(path);
    *real = value.real();
    *imag = value.imag();
  });
}

QVResult_enum qvAPIGetDemodSample(QVConnectionProxy* handle, const char* path, QVDemodSample* value) {
  return getRecord(handle, path, value, [](ApiSession& s, const char* p) { return s.getSample(p); });
}

QVResult_enum qvAPIGetDIOSample(QVConnectionProxy* handle, const char* path, QVDIOSample* value) {
  return getRecord(handle, path, value, [](ApiSession& s, const char* p) {
    QVDioSample sample = s.getDIO(p);
    sample.reserved = 0;
    return sample;
  });
}

QVResult_enum qvAPIGetAuxInSample(QVConnectionProxy* handle, const char* path, QVAuxInSample* value) {
  return getRecord(handle, path, value, [](ApiSession& s, const char* p) { return s.getAuxInSample(p); });
}

QVResult_enum qvAPIGetValueB(QVConnectionProxy* handle, const char* path, uint8_t* buffer, uint32_t* length,
                             uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"buffer", buffer}, {"length", length}})) {
    return refused;
  }
  std::vector<uint8_t> bytes;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) { bytes = session.getByte(path); });
  if (code != QV_SUCCESS) return code;
  if (bytes.size() > UINT32_MAX) return bufferTooSmall(handle, bytes.size(), bufferSize);
  *length = static_cast<uint32_t>(bytes.size());
  if (bytes.size() > bufferSize) return bufferTooSmall(handle, bytes.size(), bufferSize);
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return QV_SUCCESS;
}

QVResult_enum qvAPIGetValueString(QVConnectionProxy* handle, const char* path, char* buffer, uint32_t* length,
                                  uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"buffer", buffer}, {"length", length}})) {
    return refused;
  }
  std::string text;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) { text = session.getString(path); });
  return copyTextOutWithLength(handle, code, text, buffer, length, bufferSize);
}

QVResult_enum qvAPIGetValueStringUnicode(QVConnectionProxy* handle, const char* path, wchar_t* buffer,
                                         uint32_t* length, uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"buffer", buffer}, {"length", length}})) {
    return refused;
  }
  std::wstring text;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { text = utf8ToWide(session.getString(path)); });
  return copyWideTextOutWithLength(handle, code, text, buffer, length, bufferSize);
}

}  // extern "C"
