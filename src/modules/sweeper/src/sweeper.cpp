#include "quvane/module_sweeper/sweeper.hpp"

#include <algorithm>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/module_node_list.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/module_sweeper/sweeper_devices.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"

namespace quvane {

std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& devices, const std::string& name,
                                              threading::ExceptionCarrier& carrier, ClientSession& session,
                                              const std::string& baseDirectory, const std::string& moduleText,
                                              const SweeperMakers& makers) {
  const DeviceFamilySet families = deviceFamilies(fetchDeviceTypes(devices, session));
  if (std::all_of(families.begin(), families.end(), isGeneralSweeperFamily)) {
    return makers.general(name, carrier, session, baseDirectory, moduleText);
  }
  if (std::all_of(families.begin(), families.end(), isFenvikSweeperFamily)) {
    return makers.fenvik(name, carrier, session, baseDirectory, moduleText);
  }
  QV_THROW(QVAPIException(unsupportedFamiliesText(families)));
}

// --- The placeholder ------------------------------------------------------------------------------------

namespace detail {

void throwEmptySweeper() {
  QV_THROW(QVAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order for "
                          "the sweeper module to work."));
}

NullSweeper::NullSweeper(std::string name, threading::ExceptionCarrier& carrier)
    : CoreModule(std::move(name), carrier) {}

NullSweeper::~NullSweeper() = default;

const ModuleNodeList& NullSweeper::sweeperNodeList() {
  if (!nodeList_) {
    nodeList_ = std::make_unique<ModuleNodeList>(name(), sweeper::listingEntries());
  }
  return *nodeList_;
}

void NullSweeper::onStart() { endLoop(); }

void NullSweeper::doExecute() { throwEmptySweeper(); }
void NullSweeper::doTrigger() { throwEmptySweeper(); }
void NullSweeper::doFinish() { throwEmptySweeper(); }
bool NullSweeper::doFinished() { throwEmptySweeper(); }
double NullSweeper::doProgress() { throwEmptySweeper(); }
bool NullSweeper::doHasNewResults(uint64_t&) { throwEmptySweeper(); }
void NullSweeper::doSubscribe(const std::string&) { throwEmptySweeper(); }
void NullSweeper::doUnsubscribe(const std::string&) { throwEmptySweeper(); }
std::vector<std::string> NullSweeper::doListNodes(const std::string& path, int32_t flags) {
  return sweeperNodeList().listNodes(path, flags);
}
std::string NullSweeper::doListNodesJSON(const std::string& path, int32_t flags) {
  return sweeperNodeList().listNodesJSON(path, flags);
}
void NullSweeper::doSet(const std::string&, const std::string&) { throwEmptySweeper(); }
void NullSweeper::doSet(const std::string&, int64_t) { throwEmptySweeper(); }
void NullSweeper::doSet(const std::string&, double) { throwEmptySweeper(); }
void NullSweeper::doSet(const std::string&, std::complex<double>) { throwEmptySweeper(); }
void NullSweeper::doSet(const std::string&, const CoreVectorData&) { throwEmptySweeper(); }
std::optional<std::string> NullSweeper::doSetAndReport(const std::string&, double) { throwEmptySweeper(); }
std::optional<std::string> NullSweeper::doSetAndReport(const std::string&, int64_t) { throwEmptySweeper(); }
const ModuleParamRegistry& NullSweeper::doParameters() {
  static const ModuleParamRegistry none;
  return none;
}
CoreNodeTree NullSweeper::doGet(const std::string&) { throwEmptySweeper(); }
int64_t NullSweeper::doGetInt(const std::string&) { throwEmptySweeper(); }
double NullSweeper::doGetDouble(const std::string&) { throwEmptySweeper(); }
std::complex<double> NullSweeper::doGetComplex(const std::string&) { throwEmptySweeper(); }
std::string NullSweeper::doGetString(const std::string&) { throwEmptySweeper(); }
CoreVectorData NullSweeper::doGetVector(const std::string&) { throwEmptySweeper(); }
void NullSweeper::doSave(const std::string&) { throwEmptySweeper(); }
void NullSweeper::doSaveTree(const CoreNodeTree&, const std::string&, const SaveOptions&, const DeviceType&) {
  throwEmptySweeper();
}
void NullSweeper::doRead(CoreNodeTree&) { throwEmptySweeper(); }
void NullSweeper::doReadIntoResult(const std::string&) { throwEmptySweeper(); }
void NullSweeper::doSelectNextNode(std::string&, int32_t&, uint64_t&) { throwEmptySweeper(); }
ModuleResultEntry NullSweeper::doCurrentNode() { throwEmptySweeper(); }
PointerRepository& NullSweeper::doPointerRepository() { throwEmptySweeper(); }

}  // namespace detail

// --- The facade -----------------------------------------------------------------------------------------

Sweeper::Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
                 std::string moduleText, SweeperMakers makers)
    : CoreModule(kName, carrier),
      implementation_(detail::NullSweeper::make(kName, carrier)),
      exceptionCarrier_(carrier),
      session_(session),
      baseDirectory_(std::move(baseDirectory)),
      moduleText_(std::move(moduleText)),
      makers_(std::move(makers)) {}

Sweeper::~Sweeper() {
  std::lock_guard lock(pointerMutex_);
  implementation_.reset();
}

std::shared_ptr<CoreModule> Sweeper::implementation() const {
  std::lock_guard lock(pointerMutex_);
  return implementation_;
}

bool Sweeper::hasThrown() const { return implementation()->hasThrown(); }
bool Sweeper::isStopped() const { return implementation()->isStopped(); }
bool Sweeper::isRunning() const { return implementation()->isRunning(); }

void Sweeper::ensureImplementation(const DeviceSource& source) {
  if (!implementationPending_) {
    return;
  }
  // Before any lock: a bad list or path leaves the facade as it was.
  const std::vector<std::string> devices =
      std::visit([this](const auto& s) -> std::vector<std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, DevicesFromNodePath>) {
          return devicesFromPath(s.path, session_);
        } else {
          return splitDevices(s.list);
        }
      },
                 source);
  std::lock_guard lock(implementationMutex_);
  std::shared_ptr<CoreModule> made =
      makeSweeperModule(devices, kName, exceptionCarrier_, session_, baseDirectory_, moduleText_, makers_);
  {
    std::lock_guard pointerLock(pointerMutex_);
    implementation_ = made;
  }
  addChild(made);
  implementationPending_ = false;
}

void Sweeper::onStart() {
  endLoop();
  std::lock_guard lock(implementationMutex_);
  const std::shared_ptr<CoreModule> current = implementation();
  if (!implementationPending_ && !current->isRunning()) {
    addChild(current);
  }
}

void Sweeper::doExecute() { implementation()->execute(); }
void Sweeper::doTrigger() { implementation()->trigger(); }
void Sweeper::doFinish() { implementation()->finish(); }
bool Sweeper::doFinished() { return implementation()->finished(); }
double Sweeper::doProgress() { return implementation()->progress(); }
bool Sweeper::doHasNewResults(uint64_t& lastSeen) { return implementation()->hasNewResults(lastSeen); }

void Sweeper::doSubscribe(const std::string& path) {
  ensureImplementation(DevicesFromNodePath{path});
  implementation()->subscribe(path);
}

void Sweeper::doUnsubscribe(const std::string& path) { implementation()->unsubscribe(path); }
std::vector<std::string> Sweeper::doListNodes(const std::string& path, int32_t flags) {
  return implementation()->listNodes(path, flags);
}
std::string Sweeper::doListNodesJSON(const std::string& path, int32_t flags) {
  return implementation()->listNodesJSON(path, flags);
}

void Sweeper::doSet(const std::string& path, const std::string& value) {
  const std::string parameter = stripModulePrefix(name(), path).substr(1);
  bool changesDevices = false;
  if (parameter == sweeper::device.name) {
    ensureImplementation(DevicesFromList{value});
    changesDevices = true;
  } else if (parameter == sweeper::gridNode.name && !extractDeviceFromPath(value).empty()) {
    ensureImplementation(DevicesFromNodePath{value});
    changesDevices = true;
  }
  // The new implementation receives the set that made it.
  const std::shared_ptr<CoreModule> current = implementation();
  current->setString(path, value);
  if (changesDevices) {
    // The module thread applies the devices; a device it cannot use is this set's failure, not that
    // of whichever call comes next, so the set waits for it (the get waits for the set queue).
    current->get(path);
  }
}

void Sweeper::doSet(const std::string& path, int64_t value) { implementation()->setInt(path, value); }
void Sweeper::doSet(const std::string& path, double value) { implementation()->setDouble(path, value); }
std::optional<std::string> Sweeper::doSetAndReport(const std::string& path, double value) {
  return implementation()->setAndReport(path, value);
}
std::optional<std::string> Sweeper::doSetAndReport(const std::string& path, int64_t value) {
  return implementation()->setAndReport(path, value);
}
const ModuleParamRegistry& Sweeper::doParameters() { return implementation()->parameters(); }
void Sweeper::doSet(const std::string& path, std::complex<double> value) {
  implementation()->setComplex(path, value);
}
void Sweeper::doSet(const std::string& path, const CoreVectorData& value) { implementation()->setVector(path, value); }
CoreNodeTree Sweeper::doGet(const std::string& path) { return implementation()->get(path); }
int64_t Sweeper::doGetInt(const std::string& path) { return implementation()->getInt(path); }
double Sweeper::doGetDouble(const std::string& path) { return implementation()->getDouble(path); }
std::complex<double> Sweeper::doGetComplex(const std::string& path) { return implementation()->getComplex(path); }
std::string Sweeper::doGetString(const std::string& path) { return implementation()->getString(path); }
CoreVectorData Sweeper::doGetVector(const std::string& path) { return implementation()->getVector(path); }
void Sweeper::doSave(const std::string& fileName) { implementation()->save(fileName); }
void Sweeper::doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                         const DeviceType& deviceType) {
  implementation()->saveTree(tree, fileName, options, deviceType);
}
void Sweeper::doRead(CoreNodeTree& tree) { implementation()->read(tree); }
void Sweeper::doReadIntoResult(const std::string& path) { implementation()->readIntoResult(path); }
void Sweeper::doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) {
  implementation()->selectNextNode(path, valueType, chunkCount);
}
ModuleResultEntry Sweeper::doCurrentNode() { return implementation()->currentNode(); }
PointerRepository& Sweeper::doPointerRepository() { return implementation()->pointerRepository(); }

}  // namespace quvane
