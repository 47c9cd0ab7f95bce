// Whole vectors, and writes grouped in a transaction.

#include <string>
#include <vector>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"

using namespace quvane;
using namespace quvane::capi;

extern "C" {

QVResult_enum qvAPISetVector(QVConnectionProxy* handle, const char* path, const void* data, uint8_t elementType,
                             uint64_t count) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"data", data}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.setVector(path, data, static_cast<QVVectorElementType_enum>(elementType), count);
  });
}

QVResult_enum qvAPIBeginTransaction(QVConnectionProxy* handle) {
  return apiExceptionBarrier(handle, [](ApiSession& session) { session.beginTransaction(); });
}

QVResult_enum qvAPIEndTransaction(QVConnectionProxy* handle) {
  return apiExceptionBarrier(handle, [](ApiSession& session) { session.endTransaction(); });
}

QVResult_enum qvAPITransactionalSetInt(QVConnectionProxy* handle, const char* path, int64_t value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.transactionalSetInt(path, value); });
}

QVResult_enum qvAPITransactionalSetDouble(QVConnectionProxy* handle, const char* path, double value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.transactionalSetDouble(path, value); });
}

QVResult_enum qvAPITransactionalSetComplex(QVConnectionProxy* handle, const char* path, double real, double imag) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.transactionalSetComplex(path, real, imag); });
}

QVResult_enum qvAPITransactionalSetBytes(QVConnectionProxy* handle, const char* path, const uint8_t* bytes,
                                         uint32_t length) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"bytes", bytes}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.transactionalSetBytes(path, byteVector(bytes, length));
  });
}

QVResult_enum qvAPITransactionalSetVector(QVConnectionProxy* handle, const char* path, const void* data,
                                          uint8_t elementType, uint64_t count) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"data", data}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.transactionalSetVector(path, data, static_cast<QVVectorElementType_enum>(elementType), count);
  });
}

}  // extern "C"
