#pragma once

// The module made for the name "sweep". Which sweep can run depends on the instrument family of
// the devices, which are not known when the module is made: the facade holds a placeholder until
// it first learns the devices (a "device" set, a "gridnode" set naming a device, or a subscribe),
// then builds the real implementation once, runs it as its child thread and forwards every
// operation to it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/core_module.hpp"

namespace quvane {

class ClientSession;
class ModuleNodeList;

/// Makes one sweeper implementation from (module name, carrier, session, base directory, module
/// text), under shared ownership, not started.
using SweeperMaker = std::function<std::shared_ptr<CoreModule>(const std::string&, threading::ExceptionCarrier&,
                                                                ClientSession&, const std::string&,
                                                                const std::string&)>;

/// The implementations by device family: `general` for BRIXO, CATREL, DORNIK, EVRANO and ZARIZU,
/// `fenvik` for FENVIK and GOSTEL.
struct SweeperMakers {
  SweeperMaker general;
  SweeperMaker fenvik;
};

/// The product's implementations, `detail::GeneralSweeper` and `detail::FenvikSweeper`.
const SweeperMakers& defaultSweeperMakers();

/// Fetches the device types through the session and makes the implementation their family set
/// calls for (general for no family); a set mixing the two kinds, or holding another family, is
/// refused with `unsupportedFamiliesText`.
std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& devices, const std::string& name,
                                              threading::ExceptionCarrier& carrier, ClientSession& session,
                                              const std::string& baseDirectory, const std::string& moduleText,
                                              const SweeperMakers& makers = defaultSweeperMakers());

/// Where the facade takes the devices from: a node path (through the session) or a device list text.
struct DevicesFromNodePath {
  std::string path;
};
struct DevicesFromList {
  std::string list;
};
using DeviceSource = std::variant<DevicesFromNodePath, DevicesFromList>;

namespace detail {

/// QVAPIException "Device has not been set. The parameter 'device' must be set to a device ID in
/// order for the sweeper module to work."
[[noreturn]] void throwEmptySweeper();

/// The facade's placeholder: lists the sweeper parameters and refuses everything else.
class NullSweeper : public CoreModule, public SharedMaker<NullSweeper> {
 public:
  NullSweeper(std::string name, threading::ExceptionCarrier& carrier);
  ~NullSweeper() override;

  /// Built on first use from the sweeper descriptors and the save parameters.
  const ModuleNodeList& sweeperNodeList();

 protected:
  /// Ends its own thread: the placeholder has no work.
  void onStart() override;

  void doExecute() override;
  void doTrigger() override;
  void doFinish() override;
  bool doFinished() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  std::vector<std::string> doListNodes(const std::string& path, int32_t flags) override;
  std::string doListNodesJSON(const std::string& path, int32_t flags) override;
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, double value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, int64_t value) override;
  const ModuleParamRegistry& doParameters() override;
  CoreNodeTree doGet(const std::string& path) override;
  int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  void doSave(const std::string& fileName) override;
  void doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;
  void doRead(CoreNodeTree& tree) override;
  void doReadIntoResult(const std::string& path) override;
  void doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) override;
  ModuleResultEntry doCurrentNode() override;
  PointerRepository& doPointerRepository() override;

 private:
  std::unique_ptr<ModuleNodeList> nodeList_;
};

}  // namespace detail

class Sweeper : public CoreModule, public SharedMaker<Sweeper> {
 public:
  static constexpr const char* kName = "sweep";

  /// The two texts are handed unchanged to the implementation (base directory first).
  Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
          std::string moduleText, SweeperMakers makers = defaultSweeperMakers());
  ~Sweeper() override;

  bool hasThrown() const override;
  bool isStopped() const override;
  bool isRunning() const override;

  /// The placeholder until the real implementation is built.
  std::shared_ptr<CoreModule> implementation() const;
  /// Builds the real implementation from the source's devices unless it was built already; a
  /// failure leaves the placeholder in place.
  void ensureImplementation(const DeviceSource& source);

 protected:
  void onStart() override;

  void doExecute() override;
  void doTrigger() override;
  void doFinish() override;
  bool doFinished() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  std::vector<std::string> doListNodes(const std::string& path, int32_t flags) override;
  std::string doListNodesJSON(const std::string& path, int32_t flags) override;
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, double value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, int64_t value) override;
  const ModuleParamRegistry& doParameters() override;
  CoreNodeTree doGet(const std::string& path) override;
  int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  void doSave(const std::string& fileName) override;
  void doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;
  void doRead(CoreNodeTree& tree) override;
  void doReadIntoResult(const std::string& path) override;
  void doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) override;
  ModuleResultEntry doCurrentNode() override;
  PointerRepository& doPointerRepository() override;

 private:
  std::shared_ptr<CoreModule> implementation_;
  bool implementationPending_ = true;
  /// Between the caller's thread, which builds the implementation, and the facade's start hook.
  std::mutex implementationMutex_;
  /// Guards only the copy of `implementation_`, which other threads read (thread state queries).
  mutable std::mutex pointerMutex_;
  threading::ExceptionCarrier& exceptionCarrier_;
  ClientSession& session_;
  std::string baseDirectory_;
  std::string moduleText_;
  SweeperMakers makers_;
};

}  // namespace quvane
