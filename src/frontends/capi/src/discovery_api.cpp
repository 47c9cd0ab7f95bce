// Finding devices on the network before connecting; texts handed out by address live in the
// handle's text store.

#include <string>

#include "proxy.hpp"
#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/foundation/text.hpp"

using namespace quvane;
using namespace quvane::capi;

namespace {

constexpr const char* kDeviceIdKey = "reserved/deviceId";

// Answers are kept per device as well as per kind: a device's answer must never be handed out
// for another device. Ids are compared without regard to case, as the connectivity does.
std::string storeKey(const std::string& kind, const char* deviceId) {
  return kind + '\0' + lowerAscii(deviceId);
}

// The stored answer for the key, asked for once; a failed query stores nothing.
template <typename Query>
QVResult_enum storedText(QVConnectionProxy* handle, const std::string& kind, const char* deviceId, const char** out,
                         const char* outName, Query query) {
  if (validProxy(handle) == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  if (const QVResult_enum refused = checkArguments(handle, {{"deviceId", deviceId}, {outName, out}})) return refused;
  const char* address = nullptr;
  const QVResult_enum code = proxyBarrier(handle, QV_ERROR_INVALID_ARGUMENT, [&](QVConnectionProxy& proxy) {
    const std::string key = storeKey(kind, deviceId);
    auto found = proxy.textStore.find(key);
    if (found == proxy.textStore.end()) found = proxy.textStore.emplace(key, query(getConnectivity(proxy))).first;
    address = found->second.c_str();
  });
  if (code == QV_SUCCESS) *out = address;
  return code;
}

}  // namespace

extern "C" {

QVResult_enum qvAPIDiscoveryFindAll(QVConnectionProxy* handle, char* buffer, uint32_t bufferSize) {
  if (const QVResult_enum refused = checkArguments(handle, {{"buffer", buffer}})) return refused;
  std::string text;
  const QVResult_enum code = apiExceptionBarrier(
      handle, [&](CoreDefaultDeviceConnectivity& connectivity) { text = joinLines(connectivity.findAll()); });
  return copyTextOut(handle, code, text, buffer, bufferSize);
}

QVResult_enum qvAPIDiscoveryFind(QVConnectionProxy* handle, const char* deviceAddress, const char** deviceId) {
  if (validProxy(handle) == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  if (const QVResult_enum refused =
          checkArguments(handle, {{"deviceAddress", deviceAddress}, {"deviceId", deviceId}})) {
    return refused;
  }
  const char* address = nullptr;
  const QVResult_enum code = proxyBarrier(handle, QV_ERROR_INVALID_ARGUMENT, [&](QVConnectionProxy& proxy) {
    proxy.textStore.clear();
    std::string& entry = proxy.textStore[kDeviceIdKey];
    entry = getConnectivity(proxy).find(deviceAddress);
    address = entry.c_str();
  });
  if (code == QV_SUCCESS) *deviceId = address;
  return code;
}

QVResult_enum qvAPIDiscoveryGet(QVConnectionProxy* handle, const char* deviceId, const char** json) {
  return storedText(handle, "reserved/json", deviceId, json, "json",
                    [&](CoreDefaultDeviceConnectivity& connectivity) { return connectivity.getJson(deviceId); });
}

QVResult_enum qvAPIDiscoveryGetValueI(QVConnectionProxy* handle, const char* deviceId, const char* propertyName,
                                      int64_t* value) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"deviceId", deviceId}, {"propertyName", propertyName}, {"value", value}})) {
    return refused;
  }
  return apiExceptionBarrier(handle, [&](CoreDefaultDeviceConnectivity& connectivity) {
    *value = connectivity.getPropInteger(deviceId, propertyName);
  });
}

QVResult_enum qvAPIDiscoveryGetValueS(QVConnectionProxy* handle, const char* deviceId, const char* propertyName,
                                      const char** value) {
  if (const QVResult_enum refused = checkArguments(handle, {{"propertyName", propertyName}})) return refused;
  return storedText(handle, std::string("property/") + propertyName, deviceId, value, "value",
                    [&](CoreDefaultDeviceConnectivity& connectivity) {
                      return connectivity.getPropString(deviceId, propertyName);
                    });
}

}  // extern "C"
