#include "proxy.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "quvane/api_session/api_session.hpp"
#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/text.hpp"

QVConnectionProxy::QVConnectionProxy() : checkWord(quvane::capi::kCheckWord) { textStore.max_load_factor(1.0f); }

// The members go in the order text store, last error, connectivity, session.
QVConnectionProxy::~QVConnectionProxy() {
  checkWord = 0;
  textStore.clear();
  lastError.clear();
  connectivity.reset();
  session.reset();
}

namespace quvane::capi {
namespace {

// The check word alone cannot tell a destroyed handle from a live one without reading freed
// memory; the set can.
struct LiveHandles {
  std::shared_mutex mutex;
  std::unordered_set<const QVConnectionProxy*> handles;
};

LiveHandles& liveHandles() {
  static LiveHandles* live = new LiveHandles;  // outlives handles that a program never destroys
  return *live;
}

}  // namespace

QVConnectionProxy* createProxy() noexcept {
  try {
    auto handle = std::make_unique<QVConnectionProxy>();
    LiveHandles& live = liveHandles();
    std::unique_lock lock(live.mutex);
    live.handles.insert(handle.get());
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

QVResult_enum destroyProxy(QVConnectionProxy* handle) noexcept {
  LiveHandles& live = liveHandles();
  {
    std::unique_lock lock(live.mutex);
    if (handle == nullptr || live.handles.count(handle) == 0 || handle->checkWord != kCheckWord) {
      return QV_ERROR_INVALID_ARGUMENT;
    }
    // A call that runs on the handle would go on with freed memory.
    if (handle->busy.load(std::memory_order_acquire)) return kBusyHandle;
    live.handles.erase(handle);
  }
  handle->checkWord = 0;
  delete handle;
  return QV_SUCCESS;
}

QVConnectionProxy* validProxy(QVConnectionProxy* handle) noexcept {
  if (handle == nullptr) return nullptr;
  LiveHandles& live = liveHandles();
  std::shared_lock lock(live.mutex);
  if (live.handles.count(handle) == 0 || handle->checkWord != kCheckWord) return nullptr;
  return handle;
}

ProxyEntry enterProxy(QVConnectionProxy* handle) noexcept {
  if (handle == nullptr) return ProxyEntry::invalid;
  LiveHandles& live = liveHandles();
  // Under the set's lock: a destroy either comes before and the handle is gone, or sees it busy.
  std::shared_lock lock(live.mutex);
  if (live.handles.count(handle) == 0 || handle->checkWord != kCheckWord) return ProxyEntry::invalid;
  if (handle->busy.exchange(true, std::memory_order_acquire)) return ProxyEntry::busy;
  handle->entries.fetch_add(1, std::memory_order_relaxed);
  return ProxyEntry::entered;
}

void leaveProxy(QVConnectionProxy& handle) noexcept { handle.busy.store(false, std::memory_order_release); }

void setLastError(QVConnectionProxy& handle, const std::string& text) noexcept {
  try {
    handle.lastError = text;
  } catch (...) {
  }
}

void resetSession(QVConnectionProxy& handle) noexcept { handle.session.reset(); }

CoreDefaultDeviceConnectivity& getConnectivity(QVConnectionProxy& handle) {
  if (!handle.connectivity) handle.connectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  return *handle.connectivity;
}

namespace {

// The handle whose call runs on this thread: its waits ask whether another thread disconnects it.
thread_local QVConnectionProxy* runningCall = nullptr;

bool disconnectRequested() {
  return runningCall != nullptr && runningCall->disconnectAsked.load(std::memory_order_acquire);
}

// Marks a running call for its stop probe, and the thread free again however the call ends.
class RunningCall {
 public:
  explicit RunningCall(QVConnectionProxy& proxy) noexcept : previous_(runningCall), probe_(disconnectRequested) {
    runningCall = &proxy;
  }
  ~RunningCall() { runningCall = previous_; }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  QVConnectionProxy* previous_;
  utils::interruption::ProbeScope probe_;
};

void disconnectSession(QVConnectionProxy& proxy) noexcept {
  std::string ignored;
  exceptionBarrier(
      [&proxy] {
        if (proxy.session) proxy.session->disconnect();
      },
      &ignored);
}

/// The disconnect that another thread asked for while this call ran: the call ends with it.
int32_t disconnectAsked(QVConnectionProxy& proxy, int32_t code, std::string& error) noexcept {
  if (!proxy.disconnectAsked.load(std::memory_order_acquire)) return code;
  disconnectSession(proxy);
  // Cleared once the session is down: the disconnecting thread returns only then.
  proxy.disconnectAsked.store(false, std::memory_order_release);
  error = ApiConnectionException("The session was disconnected by another call while this one ran.").what();
  return QV_ERROR_CONNECTION;
}

/// Raises the handle's disconnect flag while a call runs on it and returns that call's entry
/// number; nothing when no call runs (or the handle is not live).
std::optional<uint64_t> askRunningCallToDisconnect(QVConnectionProxy* handle) noexcept {
  LiveHandles& live = liveHandles();
  std::shared_lock lock(live.mutex);
  if (handle == nullptr || live.handles.count(handle) == 0 || handle->checkWord != kCheckWord) return std::nullopt;
  if (!handle->busy.load(std::memory_order_acquire)) return std::nullopt;
  handle->disconnectAsked.store(true, std::memory_order_release);
  return handle->entries.load(std::memory_order_relaxed);
}

/// Whether the call asked to disconnect has done so and left the handle (a destroy right after
/// the disconnect must not find it busy).
bool askedDisconnectDone(QVConnectionProxy* handle, uint64_t askedCall) noexcept {
  LiveHandles& live = liveHandles();
  std::shared_lock lock(live.mutex);
  if (live.handles.count(handle) == 0) return true;
  if (handle->disconnectAsked.load(std::memory_order_acquire)) return false;
  return !handle->busy.load(std::memory_order_acquire) || handle->entries.load(std::memory_order_relaxed) != askedCall;
}

}  // namespace

QVResult_enum runOnProxy(QVConnectionProxy* handle, QVResult_enum invalid, BarrierBody<QVConnectionProxy> call,
                         void* body, bool keepError) noexcept {
  // Refused: the running call owns the handle's texts, and this refusal leaves them alone.
  if (const QVResult_enum refused = entryRefusal(enterProxy(handle), invalid)) return refused;
  QVConnectionProxy& proxy = *handle;
  std::string error;
  int32_t code;
  {
    const RunningCall running(proxy);
    struct Step {
      QVConnectionProxy* proxy;
      BarrierBody<QVConnectionProxy> call;
      void* body;
    } step{&proxy, call, body};
    // One pointer captured: std::function keeps it without allocating.
    const Step* stepPointer = &step;
    code = exceptionBarrier([stepPointer] { stepPointer->call(stepPointer->body, *stepPointer->proxy); }, &error);
  }
  code = disconnectAsked(proxy, code, error);
  if (keepError) setLastError(proxy, error);
  leaveProxy(proxy);
  return static_cast<QVResult_enum>(code);
}

namespace {

template <typename T, typename Get>
QVResult_enum runOn(QVConnectionProxy* handle, BarrierBody<T> call, void* body, bool keepError, Get get) noexcept {
  struct Step {
    BarrierBody<T> call;
    void* body;
    Get* get;
  } step{call, body, &get};
  return runOnProxy(
      handle, QV_ERROR_CONNECTION,
      [](void* s, QVConnectionProxy& proxy) {
        const Step& step = *static_cast<Step*>(s);
        step.call(step.body, (*step.get)(proxy));
      },
      &step, keepError);
}

}  // namespace

QVResult_enum runOnSession(QVConnectionProxy* handle, BarrierBody<ApiSession> call, void* body, bool keepError) noexcept {
  return runOn<ApiSession>(handle, call, body, keepError, [](QVConnectionProxy& proxy) -> ApiSession& {
    if (!proxy.session) proxy.session = std::make_unique<ApiSession>(sessionModuleMaker());
    return *proxy.session;
  });
}

QVResult_enum runOnConnectivity(QVConnectionProxy* handle, BarrierBody<CoreDefaultDeviceConnectivity> call,
                                void* body, bool keepError) noexcept {
  return runOn<CoreDefaultDeviceConnectivity>(
      handle, call, body, keepError,
      [](QVConnectionProxy& proxy) -> CoreDefaultDeviceConnectivity& { return getConnectivity(proxy); });
}

QVResult_enum disconnectProxy(QVConnectionProxy* handle) noexcept {
  std::optional<uint64_t> askedCall;
  for (;;) {
    const ProxyEntry entry = enterProxy(handle);
    if (entry == ProxyEntry::invalid) return QV_ERROR_CONNECTION;
    if (entry == ProxyEntry::entered) {
      // The call that took the request has disconnected; its failure text stays the last error.
      const bool done = askedCall && !handle->disconnectAsked.load(std::memory_order_acquire);
      handle->disconnectAsked.store(false, std::memory_order_release);
      leaveProxy(*handle);
      if (done) return QV_SUCCESS;
      const QVResult_enum code = apiExceptionBarrier(handle, [](ApiSession& session) { session.disconnect(); });
      // Another call entered first: ask it in turn.
      if (code != kBusyHandle) return code;
      askedCall.reset();
      continue;
    }
    if (askedCall && askedDisconnectDone(handle, *askedCall)) return QV_SUCCESS;
    if (!askedCall) askedCall = askRunningCallToDisconnect(handle);
    // The running call ends within a slice of its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

QVResult_enum refuse(QVConnectionProxy* handle, QVResult_enum code, const std::string& text) noexcept {
  const QVResult_enum entered = withEnteredProxy(handle, [&](QVConnectionProxy& proxy) {
    setLastError(proxy, text);
    return QV_SUCCESS;
  });
  return entered == kBusyHandle ? kBusyHandle : code;
}

QVResult_enum checkArguments(QVConnectionProxy* handle, std::initializer_list<NamedArgument> arguments) noexcept {
  for (const NamedArgument& argument : arguments) {
    if (argument.pointer != nullptr) continue;
    try {
      return refuse(handle, QV_ERROR_INVALID_ARGUMENT,
                    std::string("Invalid argument received: '") + argument.name + "' is a null pointer.");
    } catch (...) {
      return refuse(handle, QV_ERROR_INVALID_ARGUMENT, std::string());
    }
  }
  return QV_SUCCESS;
}

QVResult_enum bufferTooSmall(QVConnectionProxy* handle, uint64_t needed, uint64_t size) noexcept {
  try {
    return refuse(handle, QV_ERROR_LENGTH,
                  "Provided buffer is too small: the result needs " + std::to_string(needed) +
                      " elements, the buffer holds " + std::to_string(size) + ".");
  } catch (...) {
    return refuse(handle, QV_ERROR_LENGTH, std::string());
  }
}

QVResult_enum plainBarrier(const std::function<void()>& body) noexcept {
  return static_cast<QVResult_enum>(exceptionBarrier(body));
}

QVResult_enum copyTextOut(QVConnectionProxy* handle, QVResult_enum code, const std::string& text, char* buffer,
                          uint32_t bufferSize) noexcept {
  if (code != QV_SUCCESS) return code;
  if (const QVResult_enum refused = checkArguments(handle, {{"buffer", buffer}})) return refused;
  if (text.size() >= bufferSize) return bufferTooSmall(handle, static_cast<uint64_t>(text.size()) + 1, bufferSize);
  std::memcpy(buffer, text.data(), text.size());
  std::memset(buffer + text.size(), 0, bufferSize - text.size());
  return QV_SUCCESS;
}

namespace {

template <typename Char>
QVResult_enum copyWithLength(QVConnectionProxy* handle, QVResult_enum code, const std::basic_string<Char>& text,
                             Char* buffer, uint32_t* length, uint32_t bufferSize) noexcept {
  if (code != QV_SUCCESS) return code;
  if (const QVResult_enum refused = checkArguments(handle, {{"buffer", buffer}, {"length", length}})) return refused;
  const uint64_t needed = static_cast<uint64_t>(text.size()) + 1;
  if (needed > UINT32_MAX) return bufferTooSmall(handle, needed, bufferSize);
  *length = static_cast<uint32_t>(needed);
  if (needed > bufferSize) return bufferTooSmall(handle, needed, bufferSize);
  // An embedded zero ends the text; the bytes after it are zero.
  const size_t used = std::find(text.begin(), text.end(), Char{0}) - text.begin();
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(used), buffer);
  std::fill(buffer + used, buffer + needed, Char{0});
  return QV_SUCCESS;
}

}  // namespace

QVResult_enum copyTextOutWithLength(QVConnectionProxy* handle, QVResult_enum code, const std::string& text,
                                    char* buffer, uint32_t* length, uint32_t bufferSize) noexcept {
  return copyWithLength(handle, code, text, buffer, length, bufferSize);
}

QVResult_enum copyWideTextOutWithLength(QVConnectionProxy* handle, QVResult_enum code, const std::wstring& text,
                                        wchar_t* buffer, uint32_t* length, uint32_t bufferSize) noexcept {
  return copyWithLength(handle, code, text, buffer, length, bufferSize);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string boundedText(const char* text) {
  const void* end = std::memchr(text, 0, kTextLimit);
  const size_t size = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : kTextLimit;
  return std::string(text, size);
}

std::string wideToUtf8(const wchar_t* text) {
  std::string result;
  for (; *text != 0; ++text) {
    const uint32_t codePoint = static_cast<uint32_t>(*text);
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint >= 0x110000) continue;
    appendUtf8(codePoint, result);
  }
  truncateUtf8(result, kTextLimit);
  return result;
}

bool nextUtf8CodePoint(const char*& cursor, const char* end, uint32_t& codePoint) noexcept {
  if (cursor == end) return false;
  const auto lead = static_cast<uint8_t>(*cursor++);
  if (lead < 0x80) {
    codePoint = lead;
    return true;
  }
  int continuation = 0;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    value = lead & 0x07u;
  } else {
    return false;
  }
  for (int i = 0; i < continuation; ++i) {
    if (cursor == end) return false;
    const auto byte = static_cast<uint8_t>(*cursor++);
    if (byte < 0x80 || byte > 0xBF) return false;
    value = (value << 6) | (byte & 0x3Fu);
  }
  static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[continuation] || value > 0x10FFFF) return false;
  if (continuation == 2 && value >= 0xD800 && value <= 0xDFFF) return false;
  codePoint = value;
  return true;
}

std::wstring utf8ToWide(const std::string& text) {
  std::wstring result;
  result.reserve(text.size());
  const char* cursor = text.data();
  const char* end = cursor + text.size();
  while (cursor != end) {
    uint32_t codePoint = 0;
    if (nextUtf8CodePoint(cursor, end, codePoint)) result.push_back(static_cast<wchar_t>(codePoint));
  }
  return result;
}

}  // namespace quvane::capi
