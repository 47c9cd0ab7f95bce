// Connecting a handle's session to a data server, listing its nodes, and the device commands.

#include <cstring>
#include <string>
#include <vector>

#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/session/api_client_kind.hpp"

using namespace quvane;
using namespace quvane::capi;

namespace {

QVResult_enum connectSession(QVConnectionProxy* handle, const char* host, uint16_t port, QVAPIVersion_enum level) {
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) {
    platformPreConnectHook();
    setApiClientKindOnce(kApiClientKindCApi);
    session.connect(host, port, level, std::string());
    session.ensureConnected();
  });
  // The next call starts with a new, unconnected session.
  if (code != QV_SUCCESS && code != kBusyHandle) {
    withEnteredProxy(handle, [](QVConnectionProxy& proxy) {
      resetSession(proxy);
      return QV_SUCCESS;
    });
  }
  return code;
}

}  // namespace

extern "C" {

QVResult_enum qvAPIConnect(QVConnectionProxy* handle, const char* host, uint16_t port) {
  if (const QVResult_enum refused = checkArguments(handle, {{"host", host}})) return refused;
  return connectSession(handle, host, port, QV_API_LEVEL1);
}

QVResult_enum qvAPIConnectEx(QVConnectionProxy* handle, const char* host, uint16_t port, QVAPIVersion_enum apiLevel,
                             const char* implementation) {
  if (const QVResult_enum refused = checkArguments(handle, {{"host", host}})) return refused;
  if (implementation != nullptr && std::strcmp(implementation, kImplementationName) != 0) {
    std::string text;
    try {
      text = std::string("Connection invalid: the implementation '") + boundedText(implementation) +
             "' is not available; only '" + kImplementationName + "' is.";
    } catch (...) {
    }
    return refuse(handle, QV_ERROR_CONNECTION, text);
  }
  return connectSession(handle, host, port, apiLevel);
}

QVResult_enum qvAPIDisconnect(QVConnectionProxy* handle) { return disconnectProxy(handle); }

QVResult_enum qvAPIGetConnectionAPILevel(QVConnectionProxy* handle, QVAPIVersion_enum* apiLevel) {
  if (const QVResult_enum refused = checkArguments(handle, {{"apiLevel", apiLevel}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { *apiLevel = session.getConnectionApiLevel(); });
}

QVResult_enum qvAPIListNodes(QVConnectionProxy* handle, const char* path, char* buffer, uint32_t bufferSize,
                             uint32_t flags) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"buffer", buffer}})) return refused;
  std::string text;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { text = joinLines(session.listNodes(path, flags)); });
  return copyTextOut(handle, code, text, buffer, bufferSize);
}

QVResult_enum qvAPIListNodesJSON(QVConnectionProxy* handle, const char* path, char* buffer, uint32_t bufferSize,
                                 uint32_t flags) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}, {"buffer", buffer}})) return refused;
  std::string text;
  const QVResult_enum code =
      apiExceptionBarrier(handle, [&](ApiSession& session) { text = session.listNodesJson(path, flags); });
  return copyTextOut(handle, code, text, buffer, bufferSize);
}

QVResult_enum qvAPIUpdateDevices(QVConnectionProxy* handle) {
  return apiExceptionBarrier(handle, [](ApiSession& session) { session.updateDevices(); });
}

QVResult_enum qvAPIConnectDevice(QVConnectionProxy* handle, const char* deviceSerial, const char* deviceInterface,
                                 const char* parameters) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"deviceSerial", deviceSerial}, {"deviceInterface", deviceInterface}})) {
    return refused;
  }
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.connectDevice(deviceSerial, deviceInterface, parameters != nullptr ? parameters : "");
  });
}

QVResult_enum qvAPIDisconnectDevice(QVConnectionProxy* handle, const char* deviceSerial) {
  return apiExceptionBarrier(handle, [&](ApiSession& session) {
    session.disconnectDevice(deviceSerial != nullptr ? deviceSerial : "");
  });
}

QVResult_enum qvAPIEchoDevice(QVConnectionProxy* handle, const char* deviceSerial) {
  if (const QVResult_enum refused = checkArguments(handle, {{"deviceSerial", deviceSerial}})) return refused;
  return apiExceptionBarrier(handle, [&](ApiSession& session) { session.echoDevice(deviceSerial); });
}

QVResult_enum qvAPISync(QVConnectionProxy* handle) {
  return apiExceptionBarrier(handle, [](ApiSession& session) { session.sync(); });
}

}  // extern "C"
