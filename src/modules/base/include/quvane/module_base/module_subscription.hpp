#pragma once

// What a module records about the device nodes it is subscribed to: one record per node path,
// with the signals subscribed on it, who asked for each (the user, the module, or both) and the
// data the module attaches to each signal.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace quvane {

/// Data a module attaches to one subscribed signal.
class ModuleSigInfo {
 public:
  virtual ~ModuleSigInfo() = default;
  /// Adds the entries this signal needs to the subscription's contributions.
  virtual void contribute(std::list<uint64_t>& contributions) = 0;
};

/// A module's answer to a new subscription of a signal.
struct SubscriptionAcceptance {
  bool accepted = true;
  std::shared_ptr<ModuleSigInfo> sigInfo;
};

class ModuleSubscription {
 public:
  /// Who subscribed a signal: bit 0 the user, bit 1 the module.
  enum State : int32_t { kNobody = 0, kUser = 1, kModule = 2, kBoth = 3 };

  struct Signal {
    int32_t state = kNobody;
    std::string signal;
    std::shared_ptr<ModuleSigInfo> sigInfo;
  };

  explicit ModuleSubscription(std::string path);

  /// Adds the requester's bit to the signal's entry (made when missing); true when a bit was new.
  std::pair<bool, Signal*> addNode(const std::string& fullSignal, bool byModule);
  /// Rebuilds the contributions and the two flags from the signals that someone holds.
  void refresh();
  /// Whether anyone holds one of its signals.
  bool held() const;

  std::list<uint64_t> contributions;
  bool hasModuleSignal = false;
  bool hasUserSignal = false;
  std::string path;
  /// The path's first element when it starts with "dev" (any case) and has three characters or more.
  std::string device;
  bool moduleFlag = false;
  uint64_t moduleWord = 0;
  std::unordered_map<std::string, Signal> signals;
};

}  // namespace quvane
