#pragma once

// The state behind a broker connection: turns one connection operation into work on the
// data-server connections of the kernel connection manager. It asks every data server, the ones
// that serve devices, the one that owns a device or the ones that serve a path; sends the requests
// together, waits for all, and combines the answers in the order of the data servers (the first
// failure wins, the others go to the debug log). Its poll drains the fair queue into which every
// Cap'n Proto data server streams, and polls the data servers that can only be polled directly,
// in turn. Runs on the broker's event loop and takes no lock.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <kj/timer.h>

#include "quvane/broker/broker_connection_manager.hpp"
#include "quvane/connection/silent_link.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"

namespace quvane {

class FairQueue;

class Broker {
 public:
  /// While polls run, a data server that streams to the queue is asked this often whether it
  /// still answers, and its link is ended when it stays silent this long (the time limit of a call).
  static constexpr std::chrono::milliseconds probeInterval = kLinkProbeInterval;
  static constexpr std::chrono::milliseconds probeTimeLimit = kSilentLinkLimit;

  Broker(std::unique_ptr<FairQueue> fairQueue, std::unique_ptr<BrokerConnectionManager> connectionManager,
         kj::Timer& timer);
  /// The manager and its connections first (they feed the queue), then the queue.
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  /// Every data server must agree.
  kj_asio::Hopefully<bool> isBrixoServer() const;
  /// True unless a data server answers false.
  kj_asio::Hopefully<bool> hasTransactionSupport() const;
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback);
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  kj_asio::Hopefully<void> updateDevices();
  kj_asio::Hopefully<void> beginTransaction();
  kj_asio::Hopefully<void> endTransaction();
  /// The timestamps of the data servers of the routed devices, server after server; each
  /// server's answer first drops the queued values of its devices that are older.
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync();
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                         const std::string& parameters);
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial& serial);
  /// Syncs the device's data server; no echo request exists for it.
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial& serial);
  /// Empties the event, then fills it from the fair queue, or from the next data server in turn
  /// that is polled directly. Once the link is lost (see loseLink), what the queue holds is handed
  /// out first and every poll that finds it empty fails with the lost connection. The event must
  /// outlive the promise.
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout);
  /// As `poll`, except that the records of a demodulator-sample value from the fair queue may stay
  /// in it (FairQueue::populateKeepingSamples) while no data server is polled directly.
  kj_asio::Hopefully<std::span<const uint8_t>> pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout);
  /// Empties the event, then fills it from what the fair queue holds already, without waiting
  /// and without asking any data server; true when it got a value. The event must outlive the
  /// promise.
  kj_asio::Hopefully<bool> pollQueued(QVEvent& event);
  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags);
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags);
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths, uint32_t flags);
  /// The one data server for the path: of those that serve it, the one with the greatest uid.
  kj::Promise<utils::ts::ExceptionOr<ConnectionRef>> connectionFor(const NodePath& path);
  /// The request that `call` makes of the one data server for the path, awaited as `awaiting` does.
  template <typename T, typename Call>
  kj_asio::Hopefully<T> askOwner(const NodePath& path, Call call);
  /// The loss of a data server that answered nothing, neither a request nor a probe, for the
  /// silence limit while a request waited for it: the link is lost with it. Else null.
  std::exception_ptr lostWhileWaiting();

  /// Values dropped by the fair queue and by the directly polled data servers, by path; a path
  /// subscribed on a data server that has gone away counts once, as its stream ended there.
  std::map<std::string, uint64_t> takeLostPollData();

  /// Ends the link for good: the streams are over, what the queue holds is the last to be
  /// polled, and `cause` (an ApiConnectionException's text) fails every later poll. A data server
  /// with subscriptions that goes away does so too. The first cause stays.
  void loseLink(const std::string& cause);
  /// The cause of the lost link; empty while it lasts.
  const std::optional<std::string>& lostLink() const noexcept { return lostLink_; }
  /// Called once, on the loop, when the link is lost.
  void onLinkLost(std::function<void()> callback) { onLinkLost_ = std::move(callback); }
  /// Drops the queued values of the device's part of the path tree older than the timestamp.
  void filterOldPollData(const SyncTimestamp& timestamp);

  /// Null once the broker is gone, for continuations that may outlive it.
  std::shared_ptr<Broker*> self() const noexcept { return self_; }

  FairQueue& fairQueue() noexcept { return *fairQueue_; }
  BrokerConnectionManager& connectionManager() noexcept { return *connectionManager_; }

 private:
  /// The request that `server` answers: while it waits, a data server that streams to the queue is
  /// asked for a small answer once per probe interval, so that a silent one is told from a slow
  /// one (see lostWhileWaiting). Every request the broker routes to a data server passes here.
  template <typename T>
  kj_asio::Hopefully<T> awaiting(const ConnectionRef& server, kj_asio::Hopefully<T> request);
  /// `awaiting` of the broker behind `self`, for a continuation that may outlive it; once it has
  /// gone, the request alone.
  template <typename T>
  static kj_asio::Hopefully<T> awaitingIfAlive(const std::shared_ptr<Broker*>& self, const ConnectionRef& server,
                                               kj_asio::Hopefully<T> request);
  /// The request that `call` makes of the data server that `server` yields, awaited.
  template <typename T, typename Call>
  kj_asio::Hopefully<T> askOne(kj_asio::Hopefully<ConnectionRef> server, Call call);
  /// Asks every data server that `servers` yields at once, each request awaited, and joins the
  /// answers in list order.
  template <typename T, typename Call>
  kj_asio::Hopefully<T> askEach(kj_asio::Hopefully<ConnectionList> servers, Call call);
  /// Asks every connection at once, each request awaited; the first failure in connection order wins.
  template <typename Call>
  kj_asio::Hopefully<void> askEvery(const ConnectionList& connections, Call call);
  /// The data server polled directly next: the one after the last polled, in turn.
  AsyncClientConnection* nextDirectPollConnection();
  kj_asio::Hopefully<void> pollDirectly(QVEvent& event, std::chrono::milliseconds timeout);
  /// Drops a subscribed path (lower case) from whichever data server took it.
  void forgetSubscription(const std::string& lowerPath);
  /// Moves the subscriptions of data servers that have gone away to the unreported losses.
  void noteVanishedServers();
  /// The server's subscribed paths are lost, and with them the link.
  void serverVanished(const ConnectionRef& server);
  /// Notices the end of a data server that took a subscription as soon as it comes.
  void watch(const ConnectionRef& server);
  kj_asio::Hopefully<void> pollAfterLoss(QVEvent& event);
  /// Asks each queue-fed data server with subscriptions whether it answers, once per interval.
  void probeStreamingServers();
  /// Asks the server whether it answers each probe interval, while a request waits for it.
  void probeWhileAwaited(const AsyncClientConnection* server);
  /// A request that `awaiting` followed has its outcome: an answer is a sign of life, and a server
  /// lost to silence loses the link.
  void answered(const AsyncClientConnection* server, bool probed, const std::exception_ptr& failure);

  /// The requests that wait for each queue-fed data server, since when it has been silent, and its
  /// address, which names it in a loss.
  struct Awaited {
    unsigned waiting = 0;
    kj::TimePoint heard = kj::origin<kj::TimePoint>();
    std::string server;
  };
  using AwaitedServers = std::map<const AsyncClientConnection*, Awaited>;

  std::unique_ptr<FairQueue> fairQueue_;
  std::unique_ptr<BrokerConnectionManager> connectionManager_;
  // Only compared, never followed: the connection may be gone.
  const AsyncClientConnection* lastDirectPoll_ = nullptr;
  // The subscribed paths of each data server that took some, keyed the same way.
  std::map<ConnectionRef, std::set<std::string>, ConnectionRef::Order> subscriptions_;
  // Paths whose data server went away, until a poll takes them as lost.
  std::map<std::string, uint64_t> vanishedPaths_;
  std::optional<std::string> lostLink_;
  std::function<void()> onLinkLost_;
  AwaitedServers awaited_;
  std::shared_ptr<Broker*> self_ = std::make_shared<Broker*>(this);
  kj::Timer& timer_;
  kj::TimePoint nextProbe_;
  std::set<ConnectionRef, ConnectionRef::Order> probing_;
  std::set<ConnectionRef, ConnectionRef::Order> watched_;
  std::unique_ptr<kj_asio::LoggingTaskSet> probes_;
  // Ends the data servers' links once the link is lost, on a later turn than the cause.
  DestructorCatcher<kj::Promise<void>> hangUp_{kj::READY_NOW};
};

template <typename T, typename Call>
kj_asio::Hopefully<T> Broker::askOwner(const NodePath& path, Call call) {
  return askOne<T>(connectionFor(path), std::move(call));
}

template <typename T>
kj_asio::Hopefully<T> Broker::awaiting(const ConnectionRef& server, kj_asio::Hopefully<T> request) {
  // The binary protocol's connections keep the silence rule themselves; a connection that has
  // gone fails its request by itself.
  const bool probed = !server.expired() && !server.get().supportsDirectPoll();
  const AsyncClientConnection* key = server.identity();
  if (probed) {
    Awaited& entry = awaited_[key];
    if (entry.waiting++ == 0) {
      entry.heard = timer_.now();
      entry.server = server.server();
      probeWhileAwaited(key);
    }
  }
  return kj_asio::Hopefully<T>(request.release().then(
      [self = self_, key, probed](utils::ts::ExceptionOr<T>&& outcome) {
        if (*self != nullptr) (*self)->answered(key, probed, outcome.hasException() ? outcome.exception() : nullptr);
        return std::move(outcome);
      }));
}

template <typename T>
kj_asio::Hopefully<T> Broker::awaitingIfAlive(const std::shared_ptr<Broker*>& self, const ConnectionRef& server,
                                              kj_asio::Hopefully<T> request) {
  if (*self == nullptr) return request;
  return (*self)->awaiting(server, std::move(request));
}

template <typename T, typename Call>
kj_asio::Hopefully<T> Broker::askOne(kj_asio::Hopefully<ConnectionRef> server, Call call) {
  return kj_asio::Hopefully<T>(server.release().then(kj_asio::ifOk(
      [self = self_, call = std::move(call)](ConnectionRef connection) mutable -> kj_asio::Hopefully<T> {
        return awaitingIfAlive<T>(self, connection, call(connection));
      })));
}

}  // namespace quvane
