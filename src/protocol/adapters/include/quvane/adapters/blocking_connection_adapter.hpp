#pragma once

// A blocking ClientConnection over an AsyncClientConnection that lives on a KJ event loop. Each
// call becomes a job of the executor of that loop and the caller blocks until it has finished;
// ordinary calls are raced against a time limit and fail with a time-out that names the call.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <kj/async.h>
#include <kj/timer.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/executors.hpp"

namespace quvane {

class BlockingConnectionAdapter final : public ClientConnection {
 public:
  /// The time limit of every adapter the system makes, and of every clone.
  static constexpr std::chrono::milliseconds defaultTimeLimit{20000};

  /// `connection` belongs to the event loop of `executor`.
  BlockingConnectionAdapter(kj_asio::AnyExecutor executor, std::unique_ptr<AsyncClientConnection> connection,
                            std::chrono::milliseconds timeLimit);
  /// Destroys the asynchronous connection on its own event loop.
  ~BlockingConnectionAdapter() override;

  std::unique_ptr<ClientConnection> clone() const override;
  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  bool isConnected() const override { return connection_->isConnected(); }
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isBrixoServer() const override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override { return connection_->connectionApiLevel(); }
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  /// The timestamps of the asynchronous sync are dropped.
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override { return connection_->hasNewGetSupport(); }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override;
  void getSample(const NodePath& path, void* buffer, size_t bufferSize, uint16_t sampleType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() const override;
  void beginTransaction() override;
  void endTransaction() override;
  /// Runs to the caller's own time-out; the adapter's limit does not apply.
  void poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::span<const uint8_t> pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::map<std::string, uint64_t> takeLostPollData() override;
  void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) override;
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType, size_t count,
                 SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override { return connection_->isServerRevisionAvailable(); }

  /// Runs the asynchronous operation that `start` begins on the event loop and returns its value,
  /// or throws what it failed with. When it does not settle within `timeLimit`, or its promise
  /// breaks, ApiTimeoutException "Execution of <name> timed out" (the time-out code, as a binary
  /// message connection gives it), unless the connection takes its server for lost by then.
  template <typename Start>
  auto wait(const std::string& name, std::chrono::milliseconds timeLimit, Start&& start) const;

  std::chrono::milliseconds timeLimit() const noexcept { return timeLimit_; }

 private:
  static void logBrokenCall(const std::string& name, const kj::Exception& failure);

  /// Runs `job` on the loop as executor_.execute does. Every call but a poll goes through here:
  /// the losses a poll took are then no longer the loop's latest.
  template <typename Job>
  auto onLoop(Job&& job) const;
  /// Runs one slice of a poll on the loop and takes the losses there once it has settled.
  template <typename Poll>
  auto pollOnLoop(Poll&& poll);

  mutable kj_asio::AnyExecutor executor_;
  std::unique_ptr<AsyncClientConnection> connection_;
  std::chrono::milliseconds timeLimit_;
  // A poll step asks for the losses, then polls: the losses are taken on the loop with the poll,
  // so that the next ask is answered here when nothing else ran on the loop in between, and a
  // value costs one round trip to the loop, not two.
  mutable std::mutex lostMutex_;
  mutable std::map<std::string, uint64_t> lostTaken_;
  mutable bool lostTakenIsLatest_ = false;
};

template <typename Job>
auto BlockingConnectionAdapter::onLoop(Job&& job) const {
  {
    std::lock_guard lock(lostMutex_);
    lostTakenIsLatest_ = false;
  }
  return executor_.execute(std::forward<Job>(job));
}

template <typename Start>
auto BlockingConnectionAdapter::wait(const std::string& name, std::chrono::milliseconds timeLimit,
                                     Start&& start) const {
  using Result = typename std::invoke_result_t<Start&>::Result;
  Result result = onLoop([&]() -> kj::Promise<Result> {
    auto operation = start();
    kj::Timer& timer = executor_.ioProvider().timer();
    const kj::TimePoint deadline = kj::systemPreciseMonotonicClock().now() + timeLimit.count() * kj::MILLISECONDS;
    return timer.timeoutAt(deadline, operation.release()).catch_([this, &name](kj::Exception&& failure) -> Result {
      logBrokenCall(name, failure);
      if (std::exception_ptr lost = connection_->lostWhileWaiting()) return Result(lost);
      try {
        QV_THROW(ApiTimeoutException("Execution of " + name + " timed out"));
      } catch (...) {
        return Result(utils::ts::captureException());
      }
    });
  });
  return std::move(result).unwrap();
}

}  // namespace quvane
