// The module functions: creation, parameters, running, listings. Each checks its pointers, then
// runs one session operation through the barrier.

#include <string>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/capi/quvane_modules.h"

using namespace quvane;
using namespace quvane::capi;

namespace {

template <typename T>
QVResult_enum setParameter(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path, const T& value) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.setModuleParameter<T>(moduleHandle, path, value);
  });
}

}  // namespace

extern "C" {

QVResult_enum qvAPIModCreate(QVConnectionProxy* handle, uint64_t* moduleHandle, const char* name) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"moduleHandle", moduleHandle}, {"name", name}})) {
    return refused;
  }
  uint64_t created = 0;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { created = session.createModule(name); });
  if (code == QV_SUCCESS) *moduleHandle = created;
  return code;
}

QVResult_enum qvAPIModSetDoubleData(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path, double value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return setParameter(handle, moduleHandle, path, value);
}

QVResult_enum qvAPIModSetIntegerData(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                     int64_t value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return setParameter(handle, moduleHandle, path, value);
}

QVResult_enum qvAPIModSetByteArray(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                   const uint8_t* bytes, uint32_t length) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"bytes", bytes}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    checkValueSize(length, 1);
    session.setModuleParameter<std::string>(moduleHandle, path,
                                            std::string(reinterpret_cast<const char*>(bytes), length));
  });
}

QVResult_enum qvAPIModSetString(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                const char* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.setModuleParameter<std::string>(moduleHandle, path, boundedText(value));
  });
}

QVResult_enum qvAPIModSetStringUnicode(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                       const wchar_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.setModuleParameter<std::string>(moduleHandle, path, wideToUtf8(value));
  });
}

QVResult_enum qvAPIModSetVector(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                const void* data, uint32_t elementType, uint32_t count) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"data", data}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.setModuleParameter(moduleHandle, path, data, elementType, count);
  });
}

QVResult_enum qvAPIModGetInteger(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                 int64_t* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  int64_t read = 0;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { read = session.moduleGetInt(moduleHandle, path); });
  if (code == QV_SUCCESS) *value = read;
  return code;
}

QVResult_enum qvAPIModGetDouble(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                double* value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"value", value}})) return refused;
  double read = 0.0;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { read = session.moduleGetDouble(moduleHandle, path); });
  if (code == QV_SUCCESS) *value = read;
  return code;
}

QVResult_enum qvAPIModGetString(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path, char* buffer,
                                uint32_t* length, uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"buffer", buffer}, {"length", length}})) {
    return refused;
  }
  std::string text;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { text = session.moduleGetString(moduleHandle, path); });
  return copyTextOutWithLength(handle, code, text, buffer, length, bufferSize);
}

QVResult_enum qvAPIModGetStringUnicode(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                       wchar_t* buffer, uint32_t* length, uint32_t bufferSize) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"buffer", buffer}, {"length", length}})) {
    return refused;
  }
  std::wstring text;
  const QVResult_enum code = apiExceptionBarrier(
      handle, [&](ApiSession& session) { text = utf8ToWide(session.moduleGetString(moduleHandle, path)); });
  return copyWideTextOutWithLength(handle, code, text, buffer, length, bufferSize);
}

QVResult_enum qvAPIModGetVector(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path, void* buffer,
                                uint32_t* bufferSize, int32_t* elementType, uint32_t* count) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path},
                                                             {"buffer", buffer},
                                                             {"bufferSize", bufferSize},
                                                             {"elementType", elementType},
                                                             {"count", count}})) {
    return refused;
  }
  // Type, count and the needed size are written also when the buffer is too small.
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.getVector(moduleHandle, path, buffer, *bufferSize, *elementType, *count);
  });
}

QVResult_enum qvAPIModSubscribe(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleSubscribe(moduleHandle, path); });
}

QVResult_enum qvAPIModUnSubscribe(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleUnsubscribe(moduleHandle, path); });
}

QVResult_enum qvAPIModSave(QVConnectionProxy* handle, uint64_t moduleHandle, const char* fileName) {
  if (const QVResult_enum refused = checkArguments(handle, {{"fileName", fileName}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleSave(moduleHandle, fileName); });
}

QVResult_enum qvAPIModExecute(QVConnectionProxy* handle, uint64_t moduleHandle) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleExecute(moduleHandle); });
}

QVResult_enum qvAPIModTrigger(QVConnectionProxy* handle, uint64_t moduleHandle) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleTrigger(moduleHandle); });
}

QVResult_enum qvAPIModFinish(QVConnectionProxy* handle, uint64_t moduleHandle) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleFinish(moduleHandle); });
}

QVResult_enum qvAPIModClear(QVConnectionProxy* handle, uint64_t moduleHandle) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.moduleClear(moduleHandle); });
}

QVResult_enum qvAPIModFinished(QVConnectionProxy* handle, uint64_t moduleHandle, int64_t* finished) {
  if (const QVResult_enum refused = checkArguments(handle, {{"finished", finished}})) return refused;
  bool done = false;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { done = session.moduleFinished(moduleHandle); });
  if (code == QV_SUCCESS) *finished = done ? 1 : 0;
  return code;
}

QVResult_enum qvAPIModProgress(QVConnectionProxy* handle, uint64_t moduleHandle, double* progress) {
  if (const QVResult_enum refused = checkArguments(handle, {{"progress", progress}})) return refused;
  double value = 0.0;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { value = session.moduleProgress(moduleHandle); });
  if (code == QV_SUCCESS) *progress = value;
  return code;
}

QVResult_enum qvAPIModListNodes(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path, char* buffer,
                                uint32_t bufferSize, uint32_t flags) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"buffer", buffer}})) return refused;
  std::string text;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) {
    text = joinLines(session.moduleListNodes(moduleHandle, path, flags));
  });
  return copyTextOut(handle, code, text, buffer, bufferSize);
}

QVResult_enum qvAPIModListNodesJSON(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                    char* buffer, uint32_t bufferSize, uint32_t flags) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"buffer", buffer}})) return refused;
  std::string text;
  const QVResult_enum code = apiExceptionBarrier(
      handle, [&](ApiSession& session) { text = session.moduleListNodesJson(moduleHandle, path, flags); });
  return copyTextOut(handle, code, text, buffer, bufferSize);
}

}  // extern "C"
