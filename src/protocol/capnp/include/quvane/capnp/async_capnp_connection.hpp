#pragma once

// The asynchronous client of one data server's Session capability. Every operation returns at
// once; its Hopefully settles on the connection's KJ event loop with the result or with the
// exception that replaced it, never as a broken promise. Everything, the destructor included,
// runs on that one loop.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <kj/async.h>
#include <kj/function.h>
#include <kj/vector.h>

#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/capnp/session_schema.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/capnp/subscription.hpp"
#include "quvane/connection/json_string.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/connection/set_value_mode.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"
#include "quvane/kj_asio/hopefully.hpp"

namespace quvane {

namespace detail {
/// The outcome of one setValue request (or of a path that named no node).
struct SetOutcome {
  std::string path;
  utils::ts::ExceptionOr<void> outcome;
};
}  // namespace detail

class AsyncCapnpConnection {
 public:
  virtual ~AsyncCapnpConnection() = default;

  virtual kj_asio::Hopefully<std::vector<std::string>> listNodes(const std::string& path, uint32_t flags) = 0;
  virtual kj_asio::Hopefully<JsonString> listNodesJson(const std::string& path, uint32_t flags) = 0;
  /// The undecoded reply of a getValues call for one path.
  virtual kj_asio::Hopefully<GetValuesResponse> get(const std::string& path) = 0;
  virtual kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& path,
                                                                                  uint32_t flags) = 0;
  /// Lists the path (flags with the bits 2 and 4 added) and reads the listed nodes.
  virtual kj_asio::Hopefully<GetValuesResponse> getNodesRaw(const std::string& path, uint32_t flags) = 0;
  virtual kj_asio::Hopefully<void> setString(const std::string& path, const std::string& value,
                                             SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setInt64(const std::string& path, int64_t value, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setDouble(const std::string& path, double value, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setComplex(const std::string& path, std::complex<double> value,
                                              SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setBytes(const std::string& path, const std::vector<uint8_t>& value,
                                            SetValueMode mode) = 0;
  /// The bytes are read once the listing has arrived: `data` must stay valid until the result settles.
  virtual kj_asio::Hopefully<void> setVector(const std::string& path, const void* data,
                                             QVVectorElementType_enum type, std::size_t count,
                                             SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<bool> hasTransactionSupport() = 0;
  virtual kj_asio::Hopefully<void> beginTransaction() = 0;
  virtual kj_asio::Hopefully<void> endTransaction() = 0;
  virtual kj_asio::Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) = 0;
  virtual kj_asio::Hopefully<void> unsubscribe(const std::vector<std::string>& paths) = 0;
  /// Completes once every outstanding set has been answered and the open transaction ended; set
  /// failures are only logged.
  virtual kj::Promise<void> flushSetCommands() = 0;
  virtual kj_asio::Hopefully<void> disconnectDevice() = 0;
};

class BasicAsyncCapnpConnection final : public AsyncCapnpConnection {
 public:
  /// `server` (host:port) names the data server in the failures of its calls.
  explicit BasicAsyncCapnpConnection(quvane_capnp::Session::Client session, std::string server = {});
  ~BasicAsyncCapnpConnection() override;
  BasicAsyncCapnpConnection(const BasicAsyncCapnpConnection&) = delete;
  BasicAsyncCapnpConnection& operator=(const BasicAsyncCapnpConnection&) = delete;

  /// The version-4 UUID sent with every call that names the client.
  const boost::uuids::uuid& clientId() const noexcept { return clientId_; }
  /// Why the first of its streams ended while still subscribed; empty while all go on.
  const std::optional<std::string>& brokenStream() const noexcept { return streamBreaks_->reason(); }

  kj_asio::Hopefully<std::vector<std::string>> listNodes(const std::string& path, uint32_t flags) override;
  kj_asio::Hopefully<JsonString> listNodesJson(const std::string& path, uint32_t flags) override;
  kj_asio::Hopefully<GetValuesResponse> get(const std::string& path) override;
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& path,
                                                                          uint32_t flags) override;
  kj_asio::Hopefully<GetValuesResponse> getNodesRaw(const std::string& path, uint32_t flags) override;
  kj_asio::Hopefully<void> setString(const std::string& path, const std::string& value, SetValueMode mode) override;
  kj_asio::Hopefully<void> setInt64(const std::string& path, int64_t value, SetValueMode mode) override;
  kj_asio::Hopefully<void> setDouble(const std::string& path, double value, SetValueMode mode) override;
  kj_asio::Hopefully<void> setComplex(const std::string& path, std::complex<double> value,
                                      SetValueMode mode) override;
  kj_asio::Hopefully<void> setBytes(const std::string& path, const std::vector<uint8_t>& value,
                                    SetValueMode mode) override;
  kj_asio::Hopefully<void> setVector(const std::string& path, const void* data, QVVectorElementType_enum type,
                                     std::size_t count, SetValueMode mode) override;
  kj_asio::Hopefully<bool> hasTransactionSupport() override;
  kj_asio::Hopefully<void> beginTransaction() override;
  kj_asio::Hopefully<void> endTransaction() override;
  kj_asio::Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) override;
  kj_asio::Hopefully<void> unsubscribe(const std::vector<std::string>& paths) override;
  kj::Promise<void> flushSetCommands() override;
  kj_asio::Hopefully<void> disconnectDevice() override;

 private:
  using SetOutcomes = kj::Vector<kj::Promise<detail::SetOutcome>>;
  using FillValue = kj::Function<void(quvane_capnp::Value::Builder)>;
  /// Lets continuations find out whether this object still exists when they run, and name its
  /// server when it does not.
  struct Liveness {
    BasicAsyncCapnpConnection* connection;
    std::string server;
  };

  /// listNodes with the flags plus the bits 2 and 4.
  capnp::RemotePromise<quvane_capnp::Session::ListNodesResults> sendNodeListing(const std::string& path,
                                                                                uint32_t flags);
  kj_asio::Hopefully<void> set(const std::string& path, SetValueMode mode, FillValue fill);
  kj::Promise<utils::ts::ExceptionOr<void>> setUnlistedNodes(const std::string& path, SetValueMode mode,
                                                             FillValue fill);
  kj_asio::Hopefully<void> sendSets(capnp::List<capnp::Text>::Reader paths, SetValueMode mode, FillValue& fill);
  kj_asio::Hopefully<void> setResults(SetValueMode mode);
  kj_asio::Hopefully<void> pathNotFound(const std::string& path, SetValueMode mode);
  template <typename Builder>
  void writeClientId(Builder&& builder);

  boost::uuids::uuid clientId_;
  std::string server_;
  DestructorCatcher<quvane_capnp::Session::Client> session_;
  DestructorCatcher<SetOutcomes> pendingSets_;
  DestructorCatcher<SetOutcomes> transactionSets_;
  DestructorCatcher<kj_asio::GarbageCollector> garbageCollector_;
  std::shared_ptr<Liveness> liveness_;
  std::shared_ptr<StreamBreak> streamBreaks_ = std::make_shared<StreamBreak>();
};

}  // namespace quvane
