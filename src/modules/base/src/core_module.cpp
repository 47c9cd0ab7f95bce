#include "quvane/module_base/core_module.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/threading/exception_carrier.hpp"

#include <utility>

namespace quvane {

namespace {

// The name becomes the names of a folder and files inside "save/directory"; separators would be
// dropped from it, turning a path into one long name there.
void refuseFolderInSaveName(const std::string& fileName) {
  if (fileName.find_first_of("/\\") != std::string::npos) {
    QV_THROW(QVAPIException("The save file name '" + fileName +
                                "' holds a folder; give the file name alone and set the folder in 'save/directory'.",
                            QV_ERROR_INVALID_ARGUMENT));
  }
}

}  // namespace

// Logs before handing the exception over: once the caller's thread holds it, it may destroy it.
void detail::LoggingExceptionHandler::handle(std::exception_ptr exception) {
  exception = amend(std::move(exception));
  log(exception);
  target_.handle(std::move(exception));
}

void detail::LoggingExceptionHandler::handOver(std::exception_ptr exception, const std::function<void()>& mark) {
  exception = amend(std::move(exception));
  log(exception);
  target_.handOver(std::move(exception), mark);
}

void detail::LoggingExceptionHandler::log(const std::exception_ptr& exception) const {
  if (!exception) {
    QV_LOG(error) << "Module " << moduleName_ << " stopped after an error on its thread, told already.";
    return;
  }
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    QV_LOG(error) << "Module " << moduleName_ << " stopped after an exception on its thread: " << e.what();
  } catch (...) {
    QV_LOG(error) << "Module " << moduleName_ << " stopped after an unknown exception on its thread.";
  }
}

CoreModule::CoreModule(std::string name, threading::ExceptionCarrier& carrier)
    : detail::LoggingExceptionHandler(name, carrier),
      threading::Runnable(std::move(name), static_cast<detail::LoggingExceptionHandler&>(*this), kJoinTimeout) {}

CoreModule::~CoreModule() = default;

#define QUVANE_LOCKED(call)                                                  \
  const auto apiLock = utils::interruption::lockInterruptibly(apiMutex_); \
  return call

void CoreModule::execute() { QUVANE_LOCKED(doExecute()); }
void CoreModule::trigger() { QUVANE_LOCKED(doTrigger()); }
void CoreModule::finish() { QUVANE_LOCKED(doFinish()); }
bool CoreModule::finished() { QUVANE_LOCKED(doFinished()); }
double CoreModule::progress() { QUVANE_LOCKED(doProgress()); }
bool CoreModule::hasNewResults(uint64_t& lastSeen) { QUVANE_LOCKED(doHasNewResults(lastSeen)); }
void CoreModule::subscribe(const std::string& path) { QUVANE_LOCKED(doSubscribe(path)); }
void CoreModule::unsubscribe(const std::string& path) { QUVANE_LOCKED(doUnsubscribe(path)); }
std::vector<std::string> CoreModule::listNodes(const std::string& path, int32_t flags) {
  QUVANE_LOCKED(doListNodes(path, flags));
}
std::string CoreModule::listNodesJSON(const std::string& path, int32_t flags) {
  QUVANE_LOCKED(doListNodesJSON(path, flags));
}
void CoreModule::setString(const std::string& path, const std::string& value) { QUVANE_LOCKED(doSet(path, value)); }
void CoreModule::setInt(const std::string& path, int64_t value) { QUVANE_LOCKED(doSet(path, value)); }
void CoreModule::setDouble(const std::string& path, double value) { QUVANE_LOCKED(doSet(path, value)); }
void CoreModule::setComplex(const std::string& path, std::complex<double> value) {
  QUVANE_LOCKED(doSet(path, value));
}
std::optional<std::string> CoreModule::setAndReport(const std::string& path, double value) {
  QUVANE_LOCKED(doSetAndReport(path, value));
}
std::optional<std::string> CoreModule::setAndReport(const std::string& path, int64_t value) {
  QUVANE_LOCKED(doSetAndReport(path, value));
}
const ModuleParamRegistry& CoreModule::parameters() { QUVANE_LOCKED(doParameters()); }
void CoreModule::setVector(const std::string& path, const CoreVectorData& value) {
  QUVANE_LOCKED(doSet(path, value));
}
CoreNodeTree CoreModule::get(const std::string& path) { QUVANE_LOCKED(doGet(path)); }
int64_t CoreModule::getInt(const std::string& path) { QUVANE_LOCKED(doGetInt(path)); }
double CoreModule::getDouble(const std::string& path) { QUVANE_LOCKED(doGetDouble(path)); }
std::complex<double> CoreModule::getComplex(const std::string& path) { QUVANE_LOCKED(doGetComplex(path)); }
std::string CoreModule::getString(const std::string& path) { QUVANE_LOCKED(doGetString(path)); }
CoreVectorData CoreModule::getVector(const std::string& path) { QUVANE_LOCKED(doGetVector(path)); }
void CoreModule::save(const std::string& fileName) {
  refuseFolderInSaveName(fileName);
  std::function<void()> awaitWritten;
  {
    const auto apiLock = utils::interruption::lockInterruptibly(apiMutex_);
    doSave(fileName);
    awaitWritten = takeSaveWait();
  }
  if (awaitWritten) awaitWritten();
}
void CoreModule::saveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                          const DeviceType& deviceType) {
  QUVANE_LOCKED(doSaveTree(tree, fileName, options, deviceType));
}
void CoreModule::read(CoreNodeTree& tree) { QUVANE_LOCKED(doRead(tree)); }
void CoreModule::readIntoResult(const std::string& path) { QUVANE_LOCKED(doReadIntoResult(path)); }
void CoreModule::selectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) {
  QUVANE_LOCKED(doSelectNextNode(path, valueType, chunkCount));
}
ModuleResultEntry CoreModule::currentNode() { QUVANE_LOCKED(doCurrentNode()); }
PointerRepository& CoreModule::pointerRepository() { QUVANE_LOCKED(doPointerRepository()); }

#undef QUVANE_LOCKED

}  // namespace quvane
