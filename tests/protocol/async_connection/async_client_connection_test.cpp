#include "quvane/async_connection/async_client_connection.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <kj/async.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

template <typename T>
kj_asio::Hopefully<T> notUsed() {
  return utils::ts::ExceptionOr<T>(QVException("not used"));
}

/// Connects when the port is not 0; counts its live objects.
class FakeConnection : public AsyncClientConnection {
 public:
  explicit FakeConnection(int& alive, std::string name) : alive_(alive), name_(std::move(name)) { ++alive_; }
  ~FakeConnection() override { --alive_; }

  const std::string& name() const { return name_; }

  std::unique_ptr<AsyncClientConnection> clone() const override {
    return std::make_unique<FakeConnection>(alive_, name_);
  }
  kj_asio::Hopefully<void> connect(const std::string& host, uint16_t port, QVAPIVersion_enum level) override {
    if (port == 0) {
      return utils::ts::ExceptionOr<void>(ApiConnectionException("refused " + host));
    }
    connected_ = true;
    level_ = level;
    return utils::ts::ok();
  }
  kj_asio::Hopefully<void> onDisconnect() override { return notUsed<void>(); }
  bool isConnected() const override { return connected_; }
  kj_asio::Hopefully<int64_t> getIntegerData(const NodePath&) override { return notUsed<int64_t>(); }
  void disconnect() override { connected_ = false; }
  kj_asio::Hopefully<bool> isBrixoServer() const override { return notUsed<bool>(); }
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback>) override { return notUsed<void>(); }
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback>) override { return notUsed<void>(); }
  QVAPIVersion_enum connectionApiLevel() const override { return level_; }
  kj_asio::Hopefully<void> updateDevices() override { return notUsed<void>(); }
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial&) override { return notUsed<void>(); }
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync() override { return notUsed<std::vector<SyncTimestamp>>(); }
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial&) override { return notUsed<void>(); }
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) override {
    return notUsed<void>();
  }
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths&, uint32_t) override {
    return notUsed<std::vector<std::string>>();
  }
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths&, uint32_t) override { return notUsed<JsonString>(); }
  kj_asio::Hopefully<bool> asyncGetValueAsPollData(const NodePath&, uint32_t) override { return notUsed<bool>(); }
  bool hasNewGetSupport() const override { return true; }
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths&, uint32_t) override {
    return notUsed<std::vector<std::unique_ptr<LazyNodeEvent>>>();
  }
  kj_asio::Hopefully<void> getSample(const NodePath&, void*, size_t, uint16_t) override { return notUsed<void>(); }
  kj_asio::Hopefully<double> getDoubleData(const NodePath&) override { return notUsed<double>(); }
  kj_asio::Hopefully<std::complex<double>> getComplexData(const NodePath&) override {
    return notUsed<std::complex<double>>();
  }
  kj_asio::Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath&) override {
    return notUsed<std::vector<uint8_t>>();
  }
  kj_asio::Hopefully<std::optional<double>> setDoubleData(const NodePath&, double, SetValueMode) override {
    return notUsed<std::optional<double>>();
  }
  kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath&, const std::complex<double>&,
                                                                         SetValueMode) override {
    return notUsed<std::optional<std::complex<double>>>();
  }
  kj_asio::Hopefully<std::optional<int64_t>> setIntegerData(const NodePath&, int64_t, SetValueMode) override {
    return notUsed<std::optional<int64_t>>();
  }
  kj_asio::Hopefully<void> setBinaryData(const NodePath&, const std::vector<uint8_t>&, SetValueMode) override {
    return notUsed<void>();
  }
  kj_asio::Hopefully<void> setStringData(const NodePath&, const std::string&, SetValueMode) override {
    return notUsed<void>();
  }
  kj_asio::Hopefully<bool> hasTransactionSupport() const override { return notUsed<bool>(); }
  kj_asio::Hopefully<void> beginTransaction() override { return notUsed<void>(); }
  kj_asio::Hopefully<void> endTransaction() override { return notUsed<void>(); }
  kj_asio::Hopefully<void> poll(QVEvent&, std::chrono::milliseconds) override { return notUsed<void>(); }
  kj_asio::Hopefully<void> setVector(const NodePath&, const void*, QVVectorElementType_enum, size_t,
                                     SetValueMode) override {
    return notUsed<void>();
  }
  kj_asio::Hopefully<void> subscribe(const NodePath&) override { return notUsed<void>(); }
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath&) override {
    return notUsed<std::vector<std::string>>();
  }
  kj_asio::Hopefully<bool> asyncSubscribe(const NodePath&, bool, uint32_t) override { return notUsed<bool>(); }
  kj_asio::Hopefully<void> getValueAsPollData(const NodePath&) override { return notUsed<void>(); }
  bool isServerRevisionAvailable() const override { return false; }
  bool supportsDirectPoll() const override { return false; }

 private:
  int& alive_;
  std::string name_;
  bool connected_ = false;
  QVAPIVersion_enum level_ = QV_API_LEVEL1;
};

class AsyncClientConnectionTest : public ::testing::Test {
 protected:
  // Held by pointer: their destructors may throw, which a test class's destructor must not declare.
  std::unique_ptr<kj::EventLoop> loop = std::make_unique<kj::EventLoop>();
  std::unique_ptr<kj::WaitScope> scope = std::make_unique<kj::WaitScope>(*loop);
  kj::WaitScope& waitScope = *scope;
  int alive = 0;
};

TEST_F(AsyncClientConnectionTest, LaunchYieldsTheConnectedConnection) {
  auto result = AsyncClientConnection::launch<FakeConnection>("127.0.0.1", 8005, QV_API_LEVEL6, alive, "made")
                    .wait(waitScope);
  ASSERT_TRUE(result.hasValue());
  std::unique_ptr<AsyncClientConnection> connection = std::move(result).unwrap();
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_EQ(dynamic_cast<FakeConnection&>(*connection).name(), "made");
  EXPECT_EQ(alive, 1);
}

TEST_F(AsyncClientConnectionTest, FailedConnectLeavesNoConnection) {
  auto result =
      AsyncClientConnection::launch<FakeConnection>("somewhere", 0, QV_API_LEVEL6, alive, "made").wait(waitScope);
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(alive, 0);
  try {
    result.unwrap();
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_NE(std::string(e.what()).find("refused somewhere"), std::string::npos);
  }
}

}  // namespace
}  // namespace quvane
