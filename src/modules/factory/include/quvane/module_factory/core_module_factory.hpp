#pragma once

// Maps module names to module types and types to module classes, constructs a module under
// shared ownership and starts its thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quvane {

class ClientSession;
class CoreModule;

namespace threading {
class ExceptionCarrier;
}

class CoreModuleFactory {
 public:
  /// Module types.
  enum Type : uint32_t {
    kSweep = 0,
    kZoomFFT = 1,
    kRecorder = 2,
    kPllAdvisor = 3,
    kPidAdvisor = 4,
    kDeviceSettings = 5,
    kPrecompensationAdvisor = 6,
    kSaveEngine = 7,
    kAwg = 8,
    kImpedance = 9,
    kMultiDeviceSync = 10,
    kScope = 11,
    kDataAcquisition = 12,
    kQuantumAnalyzer = 13,
  };
  static constexpr uint32_t kLastType = kQuantumAnalyzer;

  /// The type of a name (exact match); QVException "Unknown module type requested (<name>)."
  /// for an unknown name, and for "trigger" when the front-end kind is 1.
  static uint32_t getModuleType(const std::string& name, int32_t clientKind);
  /// The names getModuleType takes for the front-end kind, in the order of the table.
  static std::vector<std::string> moduleNames(int32_t clientKind);
  /// The name a type is known by in messages ("record" for the recorder).
  static std::string typeName(uint32_t type);

  /// Constructs the module on the given session (which the caller owns and keeps alive) and
  /// starts its thread. An empty save directory selects the default one. QVException for a number
  /// above kLastType.
  static std::shared_ptr<CoreModule> createModule(uint32_t type, threading::ExceptionCarrier& carrier,
                                                  ClientSession& session, const std::string& saveDirectory,
                                                  const std::string& saveText);
  /// The recorder with initial "flags" and "buffersize" values.
  static std::shared_ptr<CoreModule> createRecorderModule(threading::ExceptionCarrier& carrier,
                                                          ClientSession& session, int32_t flags,
                                                          const std::string& saveDirectory,
                                                          const std::string& saveText, double bufferSeconds);
};

}  // namespace quvane
