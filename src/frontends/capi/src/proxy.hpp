#pragma once

// The connection handle behind the C functions and the frame they all share: the process-wide set
// of live handles, the barrier that runs a body against the handle's session or discovery object,
// the last error text, and the copy-out rules for caller buffers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "quvane/capi/quvane.h"
#include "quvane/connection/value_size.hpp"

namespace quvane {
class ApiSession;
class CoreDefaultDeviceConnectivity;
class ModuleMaker;
}  // namespace quvane

struct QVConnectionProxy {
  QVConnectionProxy();
  ~QVConnectionProxy();

  uint32_t checkWord;
  // Set while a call runs on the handle; a call from another thread meanwhile is refused.
  std::atomic<bool> busy{false};
  // Calls entered so far: tells the call that was asked to disconnect from a later one.
  std::atomic<uint64_t> entries{0};
  // A disconnect asked for from another thread: the running call's waits end on it, and the call
  // that takes it disconnects the session.
  std::atomic<bool> disconnectAsked{false};
  std::unique_ptr<quvane::ApiSession> session;
  std::unique_ptr<quvane::CoreDefaultDeviceConnectivity> connectivity;
  std::string lastError;
  std::unordered_map<std::string, std::string> textStore;
};

namespace quvane::capi {

inline constexpr uint32_t kCheckWord = 0x6D41C7C3u;
inline constexpr const char* kImplementationName = "qvAPI_Core";

/// Adds a new handle to the live set; null when memory runs out.
QVConnectionProxy* createProxy() noexcept;
/// Removes the handle from the live set and frees it: 0, 0x801F when it was not live, or the busy
/// code while a call runs on it.
QVResult_enum destroyProxy(QVConnectionProxy* handle) noexcept;

/// The code of a call refused because another one runs on its handle.
inline constexpr QVResult_enum kBusyHandle = QV_ERROR_NOT_SUPPORTED;

enum class ProxyEntry { entered, invalid, busy };
/// Marks a live handle as running a call, unless one runs already.
ProxyEntry enterProxy(QVConnectionProxy* handle) noexcept;
void leaveProxy(QVConnectionProxy& handle) noexcept;
/// 0 for an entered handle, else the code of the refusal (`invalid` for a handle that is not live).
inline QVResult_enum entryRefusal(ProxyEntry entry, QVResult_enum invalid) noexcept {
  return entry == ProxyEntry::entered ? QV_SUCCESS : entry == ProxyEntry::busy ? kBusyHandle : invalid;
}
/// Runs `body` with the handle while no other call runs on it; the code of the refusal otherwise.
template <typename Body>
QVResult_enum withEnteredProxy(QVConnectionProxy* handle, Body&& body) noexcept {
  if (const QVResult_enum refused = entryRefusal(enterProxy(handle), QV_ERROR_INVALID_ARGUMENT)) return refused;
  const QVResult_enum code = body(*handle);
  leaveProxy(*handle);
  return code;
}
/// The handle when it is in the live set and carries the check word, else null. Never reads a
/// pointer that is not live.
QVConnectionProxy* validProxy(QVConnectionProxy* handle) noexcept;

/// How the handles' sessions make their modules: the module factory in the library; a test build of
/// the library links a maker that also knows a test module.
const ModuleMaker& sessionModuleMaker();

void setLastError(QVConnectionProxy& handle, const std::string& text) noexcept;
void resetSession(QVConnectionProxy& handle) noexcept;
CoreDefaultDeviceConnectivity& getConnectivity(QVConnectionProxy& handle);

/// A body called with the object of the barrier's form; `body` points at the caller's callable.
template <typename T>
using BarrierBody = void (*)(void* body, T& target);

/// Enters the handle (`invalid` for one that is not live, the busy code while another call runs),
/// runs `call` through the exception barrier with the handle's disconnect as the thread's stop
/// probe, keeps the failure's text as the last error when `keepError` is set, and leaves.
QVResult_enum runOnProxy(QVConnectionProxy* handle, QVResult_enum invalid, BarrierBody<QVConnectionProxy> call,
                         void* body, bool keepError) noexcept;
/// `runOnProxy` for a callable taking the entered handle.
template <typename Body>
QVResult_enum proxyBarrier(QVConnectionProxy* handle, QVResult_enum invalid, Body&& body) noexcept {
  using B = std::remove_reference_t<Body>;
  return runOnProxy(
      handle, invalid, [](void* b, QVConnectionProxy& proxy) { (*static_cast<B*>(b))(proxy); }, &body, true);
}

QVResult_enum runOnSession(QVConnectionProxy* handle, BarrierBody<ApiSession> call, void* body, bool keepError) noexcept;
QVResult_enum runOnConnectivity(QVConnectionProxy* handle, BarrierBody<CoreDefaultDeviceConnectivity> call, void* body,
                                bool keepError) noexcept;

/// Checks the handle (0x800C), makes its session on first use, runs `body` with it and turns what
/// escapes into a result code; the last error becomes the failure's text, or empty on success.
template <typename Body>
QVResult_enum apiExceptionBarrier(QVConnectionProxy* handle, Body&& body, bool keepError = true) noexcept {
  using B = std::remove_reference_t<Body>;
  if constexpr (std::is_invocable_v<B&, ApiSession&>) {
    return runOnSession(
        handle, [](void* b, ApiSession& s) { (*static_cast<B*>(b))(s); }, &body, keepError);
  } else {
    return runOnConnectivity(
        handle, [](void* b, CoreDefaultDeviceConnectivity& c) { (*static_cast<B*>(b))(c); }, &body, keepError);
  }
}

/// Disconnects the handle's session. A call that runs on the handle meanwhile ends within a slice
/// of its wait, with the connection code, and the disconnect returns once it has ended.
QVResult_enum disconnectProxy(QVConnectionProxy* handle) noexcept;

/// A call refused before or after its body ran: on a valid handle `text` becomes the last error,
/// so that an earlier call's failure is never read as this call's. Returns `code`.
QVResult_enum refuse(QVConnectionProxy* handle, QVResult_enum code, const std::string& text) noexcept;

struct NamedArgument {
  const char* name;
  const void* pointer;
};
/// 0 when no argument is null; else 0x801F, with the first null one named in the last error.
QVResult_enum checkArguments(QVConnectionProxy* handle, std::initializer_list<NamedArgument> arguments) noexcept;
/// 0x8010 for a result of `needed` units that a buffer of `size` units cannot take.
QVResult_enum bufferTooSmall(QVConnectionProxy* handle, uint64_t needed, uint64_t size) noexcept;

/// The barrier without a handle: no error text is kept.
QVResult_enum plainBarrier(const std::function<void()>& body) noexcept;

/// Copy-outs of a result after the barrier's `code`; the caller's buffer is touched only on success.
QVResult_enum copyTextOut(QVConnectionProxy* handle, QVResult_enum code, const std::string& text, char* buffer,
                          uint32_t bufferSize) noexcept;
QVResult_enum copyTextOutWithLength(QVConnectionProxy* handle, QVResult_enum code, const std::string& text,
                                    char* buffer, uint32_t* length, uint32_t bufferSize) noexcept;
QVResult_enum copyWideTextOutWithLength(QVConnectionProxy* handle, QVResult_enum code, const std::wstring& text,
                                        wchar_t* buffer, uint32_t* length, uint32_t bufferSize) noexcept;

/// A copy of `length` bytes; a length beyond what one set carries is refused before the caller's
/// buffer is read.
inline std::vector<uint8_t> byteVector(const uint8_t* bytes, uint32_t length) {
  checkValueSize(length, 1);
  return {bytes, bytes + length};
}

/// The lines joined with "\n", no separator after the last one.
std::string joinLines(const std::vector<std::string>& lines);

/// Text conversions on the way in and out.
inline constexpr size_t kTextLimit = 65536;
std::string boundedText(const char* text);
std::string wideToUtf8(const wchar_t* text);
std::wstring utf8ToWide(const std::string& text);
/// Decodes one UTF-8 sequence at `cursor` and advances past the bytes it consumed; false when
/// they give no code point.
bool nextUtf8CodePoint(const char*& cursor, const char* end, uint32_t& codePoint) noexcept;

}  // namespace quvane::capi
