#pragma once

// How an API session makes its modules: the module factory in the product; tests hand a session
// a maker that also knows modules of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvane {

class ClientSession;
class CoreModule;

namespace threading {
class ExceptionCarrier;
}

class ModuleMaker {
 public:
  virtual ~ModuleMaker() = default;

  /// The module type of a name for the front end's kind; none for a name that is unknown or
  /// refused for that kind.
  virtual std::optional<uint32_t> moduleType(const std::string& name, int32_t clientKind) const = 0;
  /// The names moduleType takes for the front end's kind, for the message of an unknown name.
  virtual std::vector<std::string> moduleNames(int32_t /*clientKind*/) const { return {}; }
  /// Makes the module on its own session (owned by the caller, who keeps it alive longer) and
  /// starts its thread.
  virtual std::shared_ptr<CoreModule> create(uint32_t type, threading::ExceptionCarrier& carrier,
                                             ClientSession& session, const std::string& saveText) const = 0;
  /// The recorder with initial "flags" and "buffersize" values.
  virtual std::shared_ptr<CoreModule> createRecorder(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                     uint32_t flags, double bufferSeconds,
                                                     const std::string& saveText) const = 0;
};

/// The module factory's maker: every module name, the modules that are built.
const ModuleMaker& coreModuleMaker();

}  // namespace quvane
