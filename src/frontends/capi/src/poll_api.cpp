// Subscriptions, polling into the caller's event record, and the tagged asynchronous requests.

#include <new>
#include <string>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"

using namespace quvane;
using namespace quvane::capi;

extern "C" {

QVEvent* qvAPIAllocateEventEx(void) { return static_cast<QVEvent*>(::operator new(sizeof(QVEvent), std::nothrow)); }

void qvAPIDeallocateEventEx(QVEvent* event) { ::operator delete(event); }

QVResult_enum qvAPISubscribe(QVConnectionProxy* handle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.subscribe(path); });
}

QVResult_enum qvAPIUnSubscribe(QVConnectionProxy* handle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.unsubscribe(path); });
}

QVResult_enum qvAPIPollDataEx(QVConnectionProxy* handle, QVEvent* event, uint32_t timeOutMilliseconds) {
  if (const QVResult_enum refused = checkArguments(handle, {{"event", event}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.pollDataEx(*event, timeOutMilliseconds); });
}

QVResult_enum qvAPIGetValueAsPollData(QVConnectionProxy* handle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.getAsEvent(path); });
}

QVResult_enum qvAPIAsyncSubscribe(QVConnectionProxy* handle, const char* path, int32_t tag) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.asyncSubscribe(path, static_cast<uint32_t>(tag)); });
}

QVResult_enum qvAPIAsyncUnSubscribe(QVConnectionProxy* handle, const char* path, int32_t tag) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.asyncUnsubscribe(path, static_cast<uint32_t>(tag)); });
}

QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnectionProxy* handle, const char* path, int32_t tag) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.asyncGetAsEvent(path, static_cast<uint32_t>(tag)); });
}

}  // extern "C"
