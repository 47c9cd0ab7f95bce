#include "quvane/broker/broker.hpp"

#include <algorithm>
#include <functional>
#include <iterator>

#include <kj/vector.h>

#include "quvane/adapters/fair_queue.hpp"
#include "quvane/broker/join_results.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

using utils::ts::ExceptionOr;
using kj_asio::Hopefully;
using kj_asio::ifOk;

namespace {

bool holdsData(const QVEvent& event) { return event.valueType != 0 && event.count != 0; }

std::string lostServerOf(const ConnectionRef& server, const std::string& path) {
  return "The connection to the data server at " + server.server() + " was lost, and with it the stream of " + path +
         ".";
}

}  // namespace

Broker::Broker(std::unique_ptr<FairQueue> fairQueue, std::unique_ptr<BrokerConnectionManager> connectionManager,
               kj::Timer& timer)
    : fairQueue_(std::move(fairQueue)),
      connectionManager_(std::move(connectionManager)),
      timer_(timer),
      nextProbe_(timer.now()),
      probes_(std::make_unique<kj_asio::LoggingTaskSet>()) {}

Broker::~Broker() {
  *self_ = nullptr;
  *hangUp_ = kj::READY_NOW;
  probes_.reset();  // they wait on the connections
  connectionManager_.reset();
  fairQueue_.reset();
}

template <typename T, typename Call>
Hopefully<T> Broker::askEach(Hopefully<ConnectionList> servers, Call call) {
  return Hopefully<T>(
      servers.release().then(ifOk([self = self_, call = std::move(call)](ConnectionList&& connections) mutable {
        return kj_asio::mapReduce(
            connections, [&](const ConnectionRef& c) { return awaitingIfAlive(self, c, call(c)); }, JoinResults{});
      })));
}

template <typename Call>
Hopefully<void> Broker::askEvery(const ConnectionList& connections, Call call) {
  try {
    kj::Vector<kj::Promise<ExceptionOr<void>>> promises(connections.size());
    for (const ConnectionRef& connection : connections) {
      promises.add(awaiting(connection, call(connection.get())).release());
    }
    return kj_asio::joinPromises(promises.releaseAsArray());
  } catch (...) {
    return utils::ts::captureException();
  }
}

Hopefully<bool> Broker::isBrixoServer() const {
  return kj_asio::mapReduce(
      connectionManager_->allConnections(), [](ConnectionRef connection) { return connection.get().isBrixoServer(); },
      [](kj::Array<bool>&& answers) {
        for (bool answer : answers) {
          if (answer != answers[0]) {
            QV_THROW(QVException("The Broker is connected to a mix of BRIXO and newer data servers. This is not supported"));
          }
        }
        return answers.size() != 0 && answers[0];
      });
}

Hopefully<bool> Broker::hasTransactionSupport() const {
  return kj_asio::mapReduce(
      connectionManager_->allConnections(),
      [](ConnectionRef connection) { return connection.get().hasTransactionSupport(); },
      [](kj::Array<bool>&& answers) { return std::all_of(answers.begin(), answers.end(), [](bool a) { return a; }); });
}

Hopefully<void> Broker::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return askEvery(connectionManager_->allConnections(),
                  [&callback](AsyncClientConnection& c) { return c.setCancelCallback(callback); });
}

Hopefully<void> Broker::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return askEvery(connectionManager_->allConnections(),
                  [&callback](AsyncClientConnection& c) { return c.setProgressCallback(callback); });
}

Hopefully<void> Broker::updateDevices() {
  return askEvery(connectionManager_->allConnections(), [](AsyncClientConnection& c) { return c.updateDevices(); });
}

Hopefully<void> Broker::beginTransaction() {
  return askEvery(connectionManager_->allConnections(), [](AsyncClientConnection& c) { return c.beginTransaction(); });
}

Hopefully<void> Broker::endTransaction() {
  return askEvery(connectionManager_->allConnections(), [](AsyncClientConnection& c) { return c.endTransaction(); });
}

Hopefully<std::vector<SyncTimestamp>> Broker::sync() {
  using Timestamps = std::vector<SyncTimestamp>;
  return askEach<Timestamps>(connectionManager_->getServersForPath(NodePath("/dev*")), [this](const ConnectionRef& c) {
    return Hopefully<Timestamps>(c.get().sync().then(ifOk([this](Timestamps&& timestamps) {
      for (const SyncTimestamp& timestamp : timestamps) filterOldPollData(timestamp);
      return std::move(timestamps);
    })));
  });
}

Hopefully<void> Broker::connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                      const std::string& parameters) {
  return askOne<void>(connectionManager_->getServerFor(serial, deviceInterface),
                      [serial, deviceInterface, parameters](const ConnectionRef& c) {
                        return c.get().connectDevice(serial, deviceInterface, parameters);
                      });
}

Hopefully<void> Broker::disconnectDevice(const DeviceSerial& serial) {
  return askOne<void>(connectionManager_->getServerFor(serial, DeviceInterface(DeviceInterface::unknown)),
                      [serial](const ConnectionRef& c) { return c.get().disconnectDevice(serial); });
}

Hopefully<void> Broker::echoDevice(const DeviceSerial& serial) {
  return askOne<void>(connectionManager_->getServerFor(serial, DeviceInterface(DeviceInterface::unknown)),
                      [](const ConnectionRef& c) { return c.get().sync().ignoreResult(); });
}

AsyncClientConnection* Broker::nextDirectPollConnection() {
  std::vector<AsyncClientConnection*> direct;
  for (const ConnectionRef& connection : connectionManager_->allConnections()) {
    if (connection.get().supportsDirectPoll()) direct.push_back(&connection.get());
  }
  if (direct.empty()) {
    return nullptr;
  }
  // Always the first would starve every other data server that is polled directly.
  std::sort(direct.begin(), direct.end(), std::less<>());
  const auto after = std::upper_bound(direct.begin(), direct.end(), lastDirectPoll_, std::less<>());
  return after == direct.end() ? direct.front() : *after;
}

Hopefully<void> Broker::pollDirectly(QVEvent& event, std::chrono::milliseconds timeout) {
  AsyncClientConnection* connection = nextDirectPollConnection();
  if (connection == nullptr) {
    return utils::ts::ok();
  }
  lastDirectPoll_ = connection;
  return Hopefully<void>(connection->poll(event, timeout).then(ifOk([this, &event]() -> Hopefully<void> {
    if (holdsData(event)) return utils::ts::ok();
    return fairQueue_->populate(event, std::chrono::milliseconds(0));
  })));
}

Hopefully<void> Broker::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  noteVanishedServers();
  if (lostLink_) {
    return pollAfterLoss(event);
  }
  probeStreamingServers();
  if (nextDirectPollConnection() == nullptr) {
    clearEvent(event);
    return fairQueue_->populate(event, timeout);
  }
  return Hopefully<void>(pollQueued(event).then(ifOk([this, &event, timeout](bool got) -> Hopefully<void> {
    if (got) return utils::ts::ok();
    return pollDirectly(event, timeout);
  })));
}

Hopefully<void> Broker::pollAfterLoss(QVEvent& event) {
  return Hopefully<void>(pollQueued(event).then(ifOk([this](bool got) -> ExceptionOr<void> {
    if (got) return utils::ts::ok();
    return ExceptionOr<void>(ApiConnectionException(lostLink_.value_or(std::string())));
  })));
}

Hopefully<std::span<const uint8_t>> Broker::pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) {
  noteVanishedServers();
  if (!lostLink_ && nextDirectPollConnection() == nullptr) {
    probeStreamingServers();
    clearEvent(event);
    return fairQueue_->populateKeepingSamples(event, timeout);
  }
  return withNoRecordsKept(poll(event, timeout));
}

Hopefully<bool> Broker::pollQueued(QVEvent& event) {
  clearEvent(event);
  return Hopefully<bool>(fairQueue_->populate(event, std::chrono::milliseconds(0))
                             .then(ifOk([&event]() -> ExceptionOr<bool> { return holdsData(event); })));
}

Hopefully<void> Broker::subscribe(const NodePath& path) {
  return askOwner<void>(path, [this, path](const ConnectionRef& c) {
    return Hopefully<void>(c.get().subscribe(path).then(ifOk([this, path, server = c]() -> ExceptionOr<void> {
      // A server gone while it answered has taken the stream with it: the subscribe fails.
      server.get();
      const std::string lower = lowerAscii(path.string());
      forgetSubscription(lower);
      subscriptions_[server].insert(lower);
      watch(server);
      return utils::ts::ok();
    })));
  });
}

Hopefully<std::vector<std::string>> Broker::unsubscribe(const NodePath& path) {
  using Paths = std::vector<std::string>;
  return Hopefully<Paths>(
      askEach<Paths>(connectionManager_->getServersForPath(path),
                     [path](const ConnectionRef& c) { return c.get().unsubscribe(path); })
          .then(ifOk([this, path](Paths&& covered) -> ExceptionOr<Paths> {
            forgetSubscription(lowerAscii(path.string()));
            for (const std::string& each : covered) forgetSubscription(lowerAscii(each));
            return std::move(covered);
          })));
}

Hopefully<std::vector<std::string>> Broker::listNodes(const NodePaths& paths, uint32_t flags) {
  return askEach<std::vector<std::string>>(
      connectionManager_->getServersForPaths(paths),
      [paths, flags](const ConnectionRef& c) { return c.get().listNodes(paths, flags); });
}

Hopefully<JsonString> Broker::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return askEach<JsonString>(connectionManager_->getServersForPaths(paths),
                             [paths, flags](const ConnectionRef& c) { return c.get().listNodesJson(paths, flags); });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> Broker::getNodes(const NodePaths& paths, uint32_t flags) {
  return askEach<std::vector<std::unique_ptr<LazyNodeEvent>>>(
      connectionManager_->getServersForPaths(paths),
      [paths, flags](const ConnectionRef& c) { return c.get().getNodes(paths, flags); });
}

kj::Promise<ExceptionOr<ConnectionRef>> Broker::connectionFor(const NodePath& path) {
  return connectionManager_->getServersForPath(path).then(
      ifOk([path](ConnectionList&& connections) -> ExceptionOr<ConnectionRef> {
        if (connections.empty()) {
          return ExceptionOr<ConnectionRef>(QVException("No data server found for path " + path.string()));
        }
        return connections.back();
      }));
}

std::map<std::string, uint64_t> Broker::takeLostPollData() {
  std::map<std::string, uint64_t> lost = fairQueue_->takeLostValues();
  for (const ConnectionRef& connection : connectionManager_->allConnections()) {
    if (!connection.get().supportsDirectPoll()) continue;
    for (const auto& [path, count] : connection.get().takeLostPollData()) lost[path] += count;
  }
  noteVanishedServers();
  for (const auto& [path, count] : std::exchange(vanishedPaths_, {})) lost[path] += count;
  return lost;
}

void Broker::noteVanishedServers() {
  // Asked at every step of a poll: the check goes by data server, not by path.
  std::vector<ConnectionRef> vanished;
  for (const auto& [server, paths] : subscriptions_) {
    if (server.expired()) vanished.push_back(server);
  }
  for (const ConnectionRef& server : vanished) serverVanished(server);
}

void Broker::serverVanished(const ConnectionRef& server) {
  probing_.erase(server);
  watched_.erase(server);  // another connection may be made at the same address
  const auto found = subscriptions_.find(server);
  if (found == subscriptions_.end()) return;
  const std::set<std::string> paths = std::move(found->second);
  subscriptions_.erase(found);
  for (const std::string& path : paths) vanishedPaths_[path] += 1;
  // Its streams cannot be had again: the session learns it the way it learns a lost server.
  if (!paths.empty()) loseLink(lostServerOf(server, *paths.begin()));
}

void Broker::watch(const ConnectionRef& server) {
  if (!watched_.insert(server).second) return;
  probes_->fireAndForget(
      Hopefully<void>(server.get().onDisconnect().then(
          [this, server](ExceptionOr<void>&&) {
            serverVanished(server);
            return utils::ts::ok();
          },
          [this, server](kj::Exception&&) {
            serverVanished(server);
            return utils::ts::ok();
          })),
      "watching a data server");
}

void Broker::loseLink(const std::string& cause) {
  if (lostLink_) return;
  lostLink_ = cause;
  QV_LOG(warning) << "The session's link is lost, its streams end: " << cause;
  fairQueue_->close();
  // Not from within the continuation of a connection that is ending: on a turn of its own.
  *hangUp_ = kj::evalLater([this]() {
               for (const ConnectionRef& connection : connectionManager_->allConnections()) connection.get().disconnect();
             }).eagerlyEvaluate([](kj::Exception&& failure) {
    QV_LOG(debug) << "Ending the data servers' links failed: " << failure.getDescription().cStr();
  });
  if (onLinkLost_) onLinkLost_();
}

void Broker::probeStreamingServers() {
  if (subscriptions_.empty() || timer_.now() < nextProbe_) return;
  nextProbe_ = timer_.now() + probeInterval.count() * kj::MILLISECONDS;
  for (const ConnectionRef& server : connectionManager_->allConnections()) {
    if (server.get().supportsDirectPoll() || !subscriptions_.contains(server) || !probing_.insert(server).second) {
      continue;
    }
    probes_->fireAndForget(Hopefully<void>(server.get().checkAlive(probeTimeLimit).then(
                               [this, server](ExceptionOr<void>&& answered) {
                                 probing_.erase(server);
                                 return std::move(answered);
                               })),
                           "checkAlive");
  }
}

void Broker::probeWhileAwaited(const AsyncClientConnection* key) {
  probes_->fireAndForget(
      Hopefully<void>(timer_.afterDelay(probeInterval.count() * kj::MILLISECONDS).then([this, key]() -> Hopefully<void> {
        if (!awaited_.contains(key)) return utils::ts::ok();  // no request waits any more
        const ConnectionList live = connectionManager_->allConnections();
        const auto server = std::find_if(live.begin(), live.end(), [&](const ConnectionRef& c) { return c.identity() == key; });
        if (server == live.end()) return utils::ts::ok();
        return Hopefully<void>(server->get().checkAlive(probeTimeLimit).then([this, key](ExceptionOr<void>&& answered) {
          const auto found = awaited_.find(key);
          if (found == awaited_.end()) return utils::ts::ok();
          if (!answered.hasException()) found->second.heard = timer_.now();
          probeWhileAwaited(key);
          return utils::ts::ok();
        }));
      })),
      "probing a data server that a request waits for");
}

void Broker::answered(const AsyncClientConnection* server, bool probed, const std::exception_ptr& failure) {
  if (probed) {
    const auto found = awaited_.find(server);
    if (found != awaited_.end() && --found->second.waiting == 0) {
      awaited_.erase(found);
    } else if (found != awaited_.end()) {
      found->second.heard = timer_.now();
    }
  }
  if (failure == nullptr) return;
  try {
    std::rethrow_exception(failure);
  } catch (const SilentLinkException& silent) {
    loseLink(silent.extended());
  } catch (...) {
    // any other failure is the request's own
  }
}

std::exception_ptr Broker::lostWhileWaiting() {
  for (const auto& [server, awaited] : awaited_) {
    const auto quiet = (timer_.now() - awaited.heard) / kj::MILLISECONDS;
    if (quiet < probeTimeLimit.count()) continue;
    loseLink(silentLinkLoss(awaited.server, std::chrono::milliseconds(quiet)));
    return std::make_exception_ptr(SilentLinkException(*lostLink_));
  }
  return nullptr;
}

void Broker::forgetSubscription(const std::string& lowerPath) {
  for (auto server = subscriptions_.begin(); server != subscriptions_.end();) {
    server->second.erase(lowerPath);
    server = server->second.empty() ? subscriptions_.erase(server) : std::next(server);
  }
}

void Broker::filterOldPollData(const SyncTimestamp& timestamp) {
  fairQueue_->pathIndex().forEachMatching(
      timestamp.device.toLowerString(),
      [&timestamp](FairQueue::Index& node) {
        if (node.value()) node.value()->dropOlderThan(timestamp.timestamp);
      },
      IncludeHidden(false), true, true);
}

}  // namespace quvane
