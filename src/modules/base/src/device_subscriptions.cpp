// Subscriptions of device nodes by a module, on the module thread: one record per listed node,
// with the signals subscribed on it and who holds each (the user, the module or both). The data
// server subscription follows the records. A sample stream's channel that the device cannot have
// is refused before either; a subscribe refused later leaves neither behind.

#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_base/channel_bounds.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

namespace {

constexpr uint32_t kListForSubscribe = 0x22;
constexpr uint32_t kListForUnsubscribe = 0x2;

std::string deviceOfPath(const std::string& path) {
  const size_t begin = path.empty() || path[0] != '/' ? 0 : 1;
  const std::string first = path.substr(begin, path.find('/', begin) - begin);
  if (first.size() >= 3 && lowerAscii(first.substr(0, 3)) == "dev") {
    return first;
  }
  return {};
}

std::vector<std::string> listedNodes(ClientSession& session, const std::string& path, uint32_t flags) {
  std::vector<std::string> nodes = session.listNodes(NodePaths(path), flags);
  for (std::string& node : nodes) {
    node = lowerAscii(node);
  }
  return nodes;
}

// The listed nodes that no record held before a subscribe: the ones whose server subscription it made.
std::vector<std::string> unheldNodes(const std::vector<std::string>& nodes,
                                     const std::unordered_map<std::string, ModuleSubscription>& records) {
  std::vector<std::string> fresh;
  for (const std::string& node : nodes) {
    if (records.count(node) == 0) fresh.push_back(node);
  }
  return fresh;
}

// The nodes of `fresh` whose record, if it has one, holds no signal: the record goes and so does
// the node's server subscription.
void dropUnheld(ClientSession& session, const std::vector<std::string>& fresh,
                std::unordered_map<std::string, ModuleSubscription>& records) {
  for (const std::string& node : fresh) {
    const auto record = records.find(node);
    if (record != records.end()) {
      if (record->second.held()) continue;
      records.erase(record);
    }
    try {
      session.unsubscribe(NodePath(node));
    } catch (const QVException& e) {
      QV_LOG(warning) << "Could not unsubscribe " << node << " again: " << e.what();
    }
  }
}

// Who still holds a signal after one of the two lets go; the state stays when the one letting
// go did not hold it.
int32_t stateAfterRelease(int32_t state, bool byModule) {
  const int32_t bit = byModule ? ModuleSubscription::kModule : ModuleSubscription::kUser;
  return (state & bit) != 0 ? state & ~bit : state;
}

}  // namespace

ModuleSubscription::ModuleSubscription(std::string nodePath) : path(std::move(nodePath)), device(deviceOfPath(path)) {
  signals.max_load_factor(1.0f);
}

std::pair<bool, ModuleSubscription::Signal*> ModuleSubscription::addNode(const std::string& fullSignal,
                                                                         bool byModule) {
  auto [entry, inserted] = signals.try_emplace(fullSignal);
  Signal& signal = entry->second;
  if (inserted) {
    signal.signal = fullSignal;
  }
  const int32_t before = signal.state;
  signal.state |= byModule ? kModule : kUser;
  return {signal.state != before, &signal};
}

bool ModuleSubscription::held() const {
  for (const auto& [key, signal] : signals) {
    if (signal.state != kNobody) return true;
  }
  return false;
}

void ModuleSubscription::refresh() {
  contributions.clear();
  hasModuleSignal = false;
  hasUserSignal = false;
  for (auto& [key, signal] : signals) {
    if (signal.state == kNobody) {
      continue;
    }
    if (signal.sigInfo) {
      signal.sigInfo->contribute(contributions);
    }
    hasModuleSignal = hasModuleSignal || (signal.state & kModule) != 0;
    hasUserSignal = hasUserSignal || (signal.state & kUser) != 0;
  }
}

void BasicCoreModule::subscribeDeviceNodes(const std::string& path, bool byModule) {
  const PathSignalPair requested(lowerAscii(path));
  ChannelBounds bounds(session());
  if (!containsWildcard(requested.path)) {
    bounds.refuseUnknownChannel(requested.path);
  }
  onSubscribe(path, byModule);
  QV_LOG(debug) << "Module: subscribed to " << path;
  session().subscribe(NodePath(requested.path));
  const std::vector<std::string> nodes = listedNodes(session(), requested.path, kListForSubscribe);
  const std::vector<std::string> fresh = unheldNodes(nodes, subscriptions_);
  // Signals that this call added, on the nodes in listing order.
  std::vector<std::string> taken;
  try {
    // A listing may name channels the device cannot have (a pattern, a server's answer): refused
    // as a whole before any record or table of the module grows.
    for (const std::string& node : nodes) bounds.refuseUnknownChannel(node);
    for (const std::string& node : nodes) {
      // A reference, not an iterator: the hook may subscribe nodes of its own meanwhile.
      ModuleSubscription& record = subscriptions_.try_emplace(node, node).first->second;
      const SubscriptionAcceptance acceptance =
          acceptSubscription(PathSignalPair(node, requested.signalText), byModule);
      if (!acceptance.accepted) {
        QV_LOG(warning) << "Subscription to " << requested.toString() << " rejected by the module.";
        continue;
      }
      auto [changed, signal] = record.addNode(requested.signalText, byModule);
      if (changed) {
        signal->sigInfo = acceptance.sigInfo;
        taken.push_back(node);
      }
      record.refresh();
    }
  } catch (...) {
    // A refused subscribe leaves nothing behind: the signals it added go as an unsubscribe lets
    // them go, and the nodes it subscribed that hold nothing are unsubscribed.
    std::vector<std::string> rest = fresh;
    for (const std::string& node : taken) {
      try {
        if (releaseSignal(node, requested.signalText, byModule)) std::erase(rest, node);
      } catch (const QVException& e) {
        QV_LOG(warning) << "Could not let go of " << node << " again: " << e.what();
      }
    }
    dropUnheld(session(), rest, subscriptions_);
    throw;
  }
  // A node whose signal the module rejected is not kept either.
  dropUnheld(session(), fresh, subscriptions_);
  if (!taken.empty() && !finished_.load()) {
    resetState();
  }
}

void BasicCoreModule::unsubscribeDeviceNodes(const std::string& path, bool byModule) {
  QV_LOG(debug) << "Module: unsubscribed to " << path;
  const PathSignalPair requested(lowerAscii(path));
  if (isWildcardAll(requested.toString())) {
    session().unsubscribe(NodePath(requested.path));
    subscriptions_.clear();
    std::shared_ptr<ModuleSigInfo> none;
    onUnsubscribe(requested, none, byModule);
    if (!finished_.load()) {
      resetState();
    }
    return;
  }
  bool handled = false;
  for (const std::string& node : listedNodes(session(), requested.path, kListForUnsubscribe)) {
    if (subscriptions_.count(node) == 0) continue;
    releaseSignal(node, requested.signalText, byModule);
    handled = true;
  }
  if (handled && !finished_.load()) {
    resetState();
  }
}

bool BasicCoreModule::releaseSignal(const std::string& node, const std::string& signalText, bool byModule) {
  const auto record = subscriptions_.find(node);
  ModuleSubscription& subscription = record->second;
  auto entry = subscription.signals.find(signalText);
  std::shared_ptr<ModuleSigInfo> released;
  if (entry != subscription.signals.end()) {
    const int32_t state = stateAfterRelease(entry->second.state, byModule);
    if (state != entry->second.state) {
      entry->second.state = state;
      onUnsubscribe(PathSignalPair(node, signalText), entry->second.sigInfo, byModule);
    }
    released = entry->second.sigInfo;
  }
  if (subscription.held()) {
    subscription.refresh();
    return false;
  }
  if (!byModule) {
    onUnsubscribe(PathSignalPair(node), released, false);
  }
  session().unsubscribe(NodePath(node));
  subscriptions_.erase(record);
  return true;
}

}  // namespace quvane
