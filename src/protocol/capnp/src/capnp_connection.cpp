#include "quvane/capnp/capnp_connection.hpp"

#include <boost/format.hpp>

#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/capnp/value_visit.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "session_client_internals.hpp"

namespace quvane {

using utils::ts::ExceptionOr;

namespace {

template <typename T>
kj_asio::Hopefully<T> ready(T value) {
  return ExceptionOr<T>(std::move(value));
}

kj_asio::Hopefully<void> readyError(QVException error) { return ExceptionOr<void>(error); }

/// Continues with `decode` of the reply when the get succeeded; what it throws is the result.
template <typename Decode>
auto decodedGet(kj_asio::Hopefully<GetValuesResponse> reply, Decode decode) {
  return reply.then(kj_asio::ifOk([decode = std::move(decode)](GetValuesResponse&& response) mutable {
    return detail::decodingReply([&]() { return decode(response); });
  }));
}

/// Without a session: never connected, or the link to `server` was ended.
ApiConnectionException notConnectedTo(const std::string& server) {
  // A request that comes on after the link was ended (the broker hangs up on every server of a
  // lost session) names the server it had.
  return server.empty() ? ApiConnectionException("Not connected to a data server.")
                        : ApiConnectionException("The link to the data server at " + server + " was ended.");
}

ExceptionOr<void> notConnected(const std::string& server = {}) { return ExceptionOr<void>(notConnectedTo(server)); }

}  // namespace

std::unique_ptr<CapnProtoConnection::KernelAddressRecord> CapnProtoConnection::KernelAddressRecord::connected(
    std::string address) {
  QV_LOG(debug) << "Successfully connected to Kernel at " << address;
  return std::make_unique<KernelAddressRecord>(std::move(address));
}

std::unique_ptr<CapnProtoConnection::KernelAddressRecord> CapnProtoConnection::KernelAddressRecord::failed(
    std::string address) {
  QV_LOG(debug) << "Failed to connecte to Kernel at " << address;
  return std::make_unique<KernelAddressRecord>(std::move(address));
}

CapnProtoConnection::KernelAddressRecord::~KernelAddressRecord() {
  if (!address_.empty()) {
    QV_LOG(debug) << "Disconnecting from Kernel at " << address_;
  }
}

CapnProtoConnection::CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink)
    : network_(network),
      timer_(timer),
      sink_(sink),
      tasks_(std::make_unique<kj_asio::LoggingTaskSet>()),
      self_(std::make_shared<CapnProtoConnection*>(this)) {}

CapnProtoConnection::~CapnProtoConnection() {
  *self_ = nullptr;
  // Fire-and-forget work first: it may reach the subscription manager and the session client.
  tasks_.reset();
  subscriptions_.reset();
  kernelAddress_.reset();
  session_.reset();
}

std::unique_ptr<AsyncClientConnection> CapnProtoConnection::clone() const {
  return std::make_unique<CapnProtoConnection>(network_, timer_, sink_);
}

kj_asio::Hopefully<void> CapnProtoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum) {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = traversalLimitWords;
  options.nestingLimit = nestingLimit;
  std::string address = host + ":" + std::to_string(port);
  return kj_asio::RpcClient::launch(network_, host.c_str(), port, options, helloSize)
      .then(
          [self = self_, address](std::unique_ptr<kj_asio::RpcClient>&& client) -> ExceptionOr<void> {
            if (*self == nullptr) {
              return notConnected();
            }
            CapnProtoConnection& c = **self;
            c.kernelAddress_ = KernelAddressRecord::connected(address);
            c.server_ = address;
            *c.rpcClient_ = std::move(client);
            c.subscriptions_.reset();  // it refers to the session client that is replaced next
            c.session_ = std::make_unique<BasicAsyncCapnpConnection>(
                (*c.rpcClient_)->bootstrap().castAs<quvane_capnp::Session>(), address);
            c.subscriptions_ = std::make_unique<SubscriptionManager>(*c.session_, c.sink_);
            return utils::ts::ok();
          },
          [self = self_, address](kj::Exception&& failure) -> ExceptionOr<void> {
            if (*self != nullptr) {
              (*self)->kernelAddress_ = KernelAddressRecord::failed(address);
            }
            // Said as a binary-message data server's refusal is: which server, and the cause's code.
            return ExceptionOr<void>(kj_asio::connectFailure(address, failure));
          });
}

kj_asio::Hopefully<void> CapnProtoConnection::onDisconnect() {
  if (*rpcClient_ == nullptr) {
    return notConnected();
  }
  return (*rpcClient_)->onDisconnect();
}

void CapnProtoConnection::disconnect() {
  // Pending fire-and-forget work would otherwise outlive the objects it was started on.
  tasks_ = std::make_unique<kj_asio::LoggingTaskSet>();
  auto rpcClient = std::move(*rpcClient_);
  rpcClient.reset();
  auto session = std::move(session_);
  session.reset();
  auto subscriptions = std::move(subscriptions_);
  subscriptions.reset();
  auto address = std::move(kernelAddress_);
  address.reset();
}

BasicAsyncCapnpConnection& CapnProtoConnection::connection() const {
  if (session_ == nullptr) {
    QV_THROW(notConnectedTo(server_));
  }
  return *session_;
}

kj_asio::Hopefully<int64_t> CapnProtoConnection::getIntegerData(const NodePath& path) {
  return decodedGet(connection().get(path.string()), [](const auto& reply) { return getIntegerValue(reply).second; });
}

kj_asio::Hopefully<double> CapnProtoConnection::getDoubleData(const NodePath& path) {
  return decodedGet(connection().get(path.string()), [](const auto& reply) { return getDoubleValue(reply).second; });
}

kj_asio::Hopefully<std::complex<double>> CapnProtoConnection::getComplexData(const NodePath& path) {
  return decodedGet(connection().get(path.string()), [](const auto& reply) { return getComplexValue(reply); });
}

kj_asio::Hopefully<std::vector<uint8_t>> CapnProtoConnection::getBinaryData(const NodePath& path) {
  return decodedGet(connection().get(path.string()), [](const auto& reply) { return getBinaryValue(reply); });
}

kj_asio::Hopefully<bool> CapnProtoConnection::isBrixoServer() const { return ready(false); }

kj_asio::Hopefully<void> CapnProtoConnection::setCancelCallback(std::weak_ptr<CancelCallback>) {
  QV_LOG(info) << "Cancellation of vector-data transfers with the NRK is not supported.";
  return utils::ts::ok();
}

kj_asio::Hopefully<void> CapnProtoConnection::setProgressCallback(std::weak_ptr<ProgressCallback>) {
  QV_LOG(info) << "The progress of vector-data transfers with the NRK is not available.";
  return utils::ts::ok();
}

kj_asio::Hopefully<void> CapnProtoConnection::updateDevices() {
  QV_LOG(debug) << "UpdateDevices does nothing on non-BRIXO devices";
  return utils::ts::ok();
}

kj_asio::Hopefully<void> CapnProtoConnection::disconnectDevice(const DeviceSerial&) {
  return connection().disconnectDevice();
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> CapnProtoConnection::sync() {
  return connection()
      .flushSetCommands()
      .catch_([](kj::Exception&& failure) {
        QV_LOG(debug) << "Flushing of outstanding set commands failed: " << failure.getDescription().cStr();
      })
      .then([self = self_, server = server_]() -> kj::Promise<ExceptionOr<GetValuesResponse>> {
        try {
          if (*self == nullptr) {
            return ExceptionOr<GetValuesResponse>(notConnected(server));
          }
          // Disconnected meanwhile: "Not connected" becomes the result instead of a throw.
          return (*self)->connection().get("raw/stats/sync").release();
        } catch (...) {
          return ExceptionOr<GetValuesResponse>(utils::ts::captureException());
        }
      })
      .then(kj_asio::ifOk([](GetValuesResponse&& reply) {
        return detail::decodingReply([&]() {
          const auto metadata = firstAnnotatedValue(reply).getMetadata();
          return std::vector<SyncTimestamp>{
              SyncTimestamp{DeviceSerial::fromPath(metadata.getPath().cStr()), metadata.getTimestamp()}};
        });
      }));
}

kj_asio::Hopefully<void> CapnProtoConnection::echoDevice(const DeviceSerial&) { return sync().ignoreResult(); }

kj_asio::Hopefully<void> CapnProtoConnection::connectDevice(const DeviceSerial&, const DeviceInterface&,
                                                            const std::string&) {
  return utils::ts::ok();
}

kj_asio::Hopefully<std::vector<std::string>> CapnProtoConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  return connection().listNodes(paths.joined(), flags);
}

kj_asio::Hopefully<JsonString> CapnProtoConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return connection().listNodesJson(paths.joined(), flags);
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> CapnProtoConnection::getNodes(const NodePaths& paths,
                                                                                             uint32_t flags) {
  return connection().getNodes(paths.joined(), flags);
}

kj_asio::Hopefully<void> CapnProtoConnection::getSample(const NodePath&, void*, size_t, uint16_t) {
  return readyError(QVException("Not implemented."));
}

template <typename T>
kj_asio::Hopefully<std::optional<T>> CapnProtoConnection::withoutAcknowledgedValue(kj_asio::Hopefully<void> set) {
  return set.then(kj_asio::ifOk([]() { return std::optional<T>(); }));
}

kj_asio::Hopefully<std::optional<double>> CapnProtoConnection::setDoubleData(const NodePath& path, double value,
                                                                            SetValueMode mode) {
  return withoutAcknowledgedValue<double>(connection().setDouble(path.string(), value, mode));
}

kj_asio::Hopefully<std::optional<std::complex<double>>> CapnProtoConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return withoutAcknowledgedValue<std::complex<double>>(connection().setComplex(path.string(), value, mode));
}

kj_asio::Hopefully<std::optional<int64_t>> CapnProtoConnection::setIntegerData(const NodePath& path, int64_t value,
                                                                              SetValueMode mode) {
  return withoutAcknowledgedValue<int64_t>(connection().setInt64(path.string(), value, mode));
}

kj_asio::Hopefully<void> CapnProtoConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                                            SetValueMode mode) {
  return connection().setBytes(path.string(), value, mode);
}

kj_asio::Hopefully<void> CapnProtoConnection::setStringData(const NodePath& path, const std::string& value,
                                                            SetValueMode mode) {
  return connection().setString(path.string(), value, mode);
}

kj_asio::Hopefully<void> CapnProtoConnection::setVector(const NodePath& path, const void* data,
                                                        QVVectorElementType_enum elementType, size_t count,
                                                        SetValueMode mode) {
  return connection().setVector(path.string(), data, elementType, count, mode);
}

kj_asio::Hopefully<bool> CapnProtoConnection::hasTransactionSupport() const {
  return connection().hasTransactionSupport();
}

kj_asio::Hopefully<void> CapnProtoConnection::beginTransaction() { return connection().beginTransaction(); }

kj_asio::Hopefully<void> CapnProtoConnection::endTransaction() { return connection().endTransaction(); }

kj_asio::Hopefully<void> CapnProtoConnection::poll(QVEvent&, std::chrono::milliseconds) {
  return readyError(QVException("Cannot call 'poll' directly on a capnp connection."));
}

kj_asio::Hopefully<void> CapnProtoConnection::subscribe(const NodePath& path) {
  if (subscriptions_ == nullptr) {
    return notConnected(server_);
  }
  return subscriptions_->subscribe(path);
}

kj_asio::Hopefully<std::vector<std::string>> CapnProtoConnection::unsubscribe(const NodePath& path) {
  if (subscriptions_ == nullptr) {
    return ExceptionOr<std::vector<std::string>>(notConnected(server_));
  }
  return subscriptions_->unsubscribe(path);
}

kj_asio::Hopefully<bool> CapnProtoConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t) {
  tasks_->fireAndForget(subscribe ? this->subscribe(path) : unsubscribe(path).ignoreResult(), "");
  return ready(false);
}

kj_asio::Hopefully<void> CapnProtoConnection::getValueAsPollData(const NodePath& path) {
  // The sink outlives the connection; the connection itself may be gone when the reply arrives.
  AnnotatedValueSink* sink = &sink_;
  return connection().getNodesRaw(path.string(), 0).then(kj_asio::ifOk([sink, path = path.string()](
                                                                           GetValuesResponse&& reply) {
    detail::decodingReply([&]() {
      if (!reply.hasResults() || reply.getResults().size() == 0) {
        QV_THROW(ApiNotFoundException(path));
      }
      std::optional<std::string> firstError;
      for (const auto result : checkedResults(reply)) {
        switch (result.which()) {
          case quvane_capnp::Result::VALUE:
            sink->push(result.getValue());
            break;
          case quvane_capnp::Result::ERROR:
            if (!result.hasError()) {
              sink->push(quvane_capnp::AnnotatedValue::Reader());  // an entry without its record
              break;
            }
            QV_LOG(trace) << "Failed to get a value as poll data for path " << path << ": "
                          << result.getError().getMessage().cStr();
            if (!firstError) {
              firstError = result.getError().getMessage().cStr();
            }
            break;
          default:
            detail::throwUnknownResultAlternative();
        }
      }
      if (firstError) {
        QV_THROW(QVException("An error occurred in getValueAsPollData: " + *firstError));
      }
    });
  }));
}

void CapnProtoConnection::endLink(const std::string& why) {
  if (*rpcClient_ == nullptr) return;
  QV_LOG(info) << "The data server's link is ended: " << why;
  (*rpcClient_)->abandon();
}

kj_asio::Hopefully<void> CapnProtoConnection::checkAlive(std::chrono::milliseconds timeLimit) {
  if (session_ == nullptr) {
    return notConnected(server_);
  }
  // A link that still answers may carry a stream that has ended: its values never come.
  if (const auto& broken = session_->brokenStream()) {
    endLink(*broken);
    return ExceptionOr<void>(ApiConnectionException(*broken));
  }
  // A refusal shows the link carries; a call the RPC system fails, or silence, ends it.
  auto answered = session_->listNodes("/qv/alive", 0).then([](ExceptionOr<std::vector<std::string>>&& listed) {
    if (listed.hasException()) std::rethrow_exception(listed.exception());
  });
  return timer_.timeoutAfter(timeLimit.count() * kj::MILLISECONDS, kj::mv(answered))
      .then([]() { return utils::ts::ok(); },
            [self = self_, timeLimit, server = server_](kj::Exception&& failure) -> ExceptionOr<void> {
              if (*self != nullptr) {
                (*self)->endLink(failure.getType() == kj::Exception::Type::OVERLOADED
                                     ? "no answer for " + std::to_string(timeLimit.count()) + " ms"
                                     : std::string(failure.getDescription().cStr()));
              }
              return ExceptionOr<void>(ApiConnectionException(linkFailureText(failure, detail::dataServerNamed(server))));
            });
}

kj_asio::Hopefully<bool> CapnProtoConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t) {
  tasks_->fireAndForget(CapnProtoConnection::getValueAsPollData(path),
                        (boost::format("%1%(%2%)") % "asyncGetValueAsPollData" % path.string()).str());
  return ready(false);
}

}  // namespace quvane
