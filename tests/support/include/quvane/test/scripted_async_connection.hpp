#pragma once

// An AsyncClientConnection whose every promise-returning operation answers as its script says:
// with a value, with a held failure, never, or with a broken promise. It records the threads it
// is made and destroyed on.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <kj/async.h>
#include <kj/debug.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

enum class Answer { value, failure, never, broken };

struct Script {
  std::atomic<Answer> answer{Answer::value};
  std::atomic<int> made{0};
  std::atomic<int> alive{0};
  std::atomic<std::thread::id> destroyedOn{};
  /// Operations answered (or left unanswered) so far, over every connection of the script.
  std::atomic<int> asked{0};
  /// How long a poll takes to answer (on the loop's timer).
  std::chrono::milliseconds pollTakes{0};
  /// Times the losses were taken on the loop.
  std::atomic<int> lossesTaken{0};
};

class ScriptedAsyncConnection final : public AsyncClientConnection {
 public:
  ScriptedAsyncConnection(Script& script, kj::Timer* timer) : script_(script), timer_(timer) {
    ++script_.made;
    ++script_.alive;
  }
  ~ScriptedAsyncConnection() override {
    script_.destroyedOn = std::this_thread::get_id();
    --script_.alive;
  }

  template <typename T>
  kj_asio::Hopefully<T> answer(T value) const {
    ++script_.asked;
    switch (script_.answer.load()) {
      case Answer::value: return utils::ts::ExceptionOr<T>(std::move(value));
      case Answer::failure: return utils::ts::ExceptionOr<T>(ApiServerException(0x8010, "refused by script"));
      case Answer::never: return kj::Promise<utils::ts::ExceptionOr<T>>(kj::NEVER_DONE);
      case Answer::broken:
        return kj::Promise<utils::ts::ExceptionOr<T>>(KJ_EXCEPTION(DISCONNECTED, "peer went away"));
    }
    return utils::ts::ExceptionOr<T>(std::move(value));
  }
  kj_asio::Hopefully<void> answer() const {
    ++script_.asked;
    switch (script_.answer.load()) {
      case Answer::value: return utils::ts::ok();
      case Answer::failure: return utils::ts::ExceptionOr<void>(ApiServerException(0x8010, "refused by script"));
      case Answer::never: return kj::Promise<utils::ts::ExceptionOr<void>>(kj::NEVER_DONE);
      case Answer::broken:
        return kj::Promise<utils::ts::ExceptionOr<void>>(KJ_EXCEPTION(DISCONNECTED, "peer went away"));
    }
    return utils::ts::ok();
  }

  std::unique_ptr<AsyncClientConnection> clone() const override {
    return std::make_unique<ScriptedAsyncConnection>(script_, timer_);
  }
  kj_asio::Hopefully<void> connect(const std::string&, uint16_t, QVAPIVersion_enum) override {
    connected_ = true;
    return answer();
  }
  kj_asio::Hopefully<void> onDisconnect() override { return kj::Promise<utils::ts::ExceptionOr<void>>(kj::NEVER_DONE); }
  bool isConnected() const override { return connected_; }
  kj_asio::Hopefully<int64_t> getIntegerData(const NodePath&) override { return answer<int64_t>(7); }
  void disconnect() override { connected_ = false; }
  kj_asio::Hopefully<bool> isBrixoServer() const override { return answer(true); }
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback>) override { return answer(); }
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback>) override { return answer(); }
  QVAPIVersion_enum connectionApiLevel() const override { return QV_API_LEVEL6; }
  kj_asio::Hopefully<void> updateDevices() override { return answer(); }
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial&) override { return answer(); }
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync() override {
    return answer(std::vector<SyncTimestamp>{{DeviceSerial("dev1"), 5}, {DeviceSerial("dev2"), 6}});
  }
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial&) override { return answer(); }
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) override {
    return answer();
  }
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths&, uint32_t flags) override {
    return answer(std::vector<std::string>{"/listed/" + std::to_string(flags)});
  }
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths&, uint32_t) override { return answer(JsonString("{}")); }
  kj_asio::Hopefully<bool> asyncGetValueAsPollData(const NodePath&, uint32_t) override { return answer(true); }
  bool hasNewGetSupport() const override { return true; }
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths&, uint32_t) override {
    return answer(std::vector<std::unique_ptr<LazyNodeEvent>>());
  }
  kj_asio::Hopefully<void> getSample(const NodePath&, void* buffer, size_t size, uint16_t) override {
    static_cast<uint8_t*>(buffer)[size - 1] = 0xAB;
    return answer();
  }
  kj_asio::Hopefully<double> getDoubleData(const NodePath&) override { return answer(2.5); }
  kj_asio::Hopefully<std::complex<double>> getComplexData(const NodePath&) override {
    return answer(std::complex<double>(1, 2));
  }
  kj_asio::Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath&) override {
    return answer(std::vector<uint8_t>{1, 2, 3});
  }
  kj_asio::Hopefully<std::optional<double>> setDoubleData(const NodePath&, double, SetValueMode) override {
    return answer(std::optional<double>());
  }
  kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath&, const std::complex<double>&,
                                                                         SetValueMode) override {
    return answer(std::optional<std::complex<double>>());
  }
  kj_asio::Hopefully<std::optional<int64_t>> setIntegerData(const NodePath&, int64_t value, SetValueMode) override {
    return answer(std::optional<int64_t>(value));
  }
  kj_asio::Hopefully<void> setBinaryData(const NodePath&, const std::vector<uint8_t>&, SetValueMode) override {
    return answer();
  }
  kj_asio::Hopefully<void> setStringData(const NodePath&, const std::string&, SetValueMode) override {
    return answer();
  }
  kj_asio::Hopefully<bool> hasTransactionSupport() const override { return answer(true); }
  kj_asio::Hopefully<void> beginTransaction() override { return answer(); }
  kj_asio::Hopefully<void> endTransaction() override { return answer(); }
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds) override {
    return timer_->afterDelay(script_.pollTakes.count() * kj::MILLISECONDS).then([&event] {
      event.valueType = QV_VALUE_TYPE_DOUBLE_DATA_TS;
      event.count = 1;
      return utils::ts::ok();
    });
  }
  std::map<std::string, uint64_t> takeLostPollData() override {
    ++script_.lossesTaken;
    return {{"/lost", 3}};
  }
  kj_asio::Hopefully<void> setVector(const NodePath&, const void*, QVVectorElementType_enum, size_t,
                                     SetValueMode) override {
    return answer();
  }
  kj_asio::Hopefully<void> subscribe(const NodePath&) override { return answer(); }
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override {
    return answer(std::vector<std::string>{path.string()});
  }
  kj_asio::Hopefully<bool> asyncSubscribe(const NodePath&, bool subscribe, uint32_t) override {
    return answer(subscribe);
  }
  kj_asio::Hopefully<void> getValueAsPollData(const NodePath&) override { return answer(); }
  bool isServerRevisionAvailable() const override { return false; }
  bool supportsDirectPoll() const override { return false; }

 private:
  Script& script_;
  kj::Timer* timer_;
  bool connected_ = false;
};

}  // namespace quvane::test
