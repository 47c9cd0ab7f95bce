#include "quvane/api_session/api_session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "module_access.hpp"
#include "node_help.hpp"
#include "quvane/command_log/api_command_info.hpp"
#include "quvane/command_log/api_command_log_file_stream.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/foundation/build_info.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/session/api_client_kind.hpp"
#include "quvane/api_session/client_connection_factory.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane {
namespace detail {

/// The modules of one API session by handle, each with the client session it works through.
class ModuleRegistry {
 public:
  ModuleRegistry(const ModuleMaker& maker, std::unique_ptr<ClientConnectionFactory> factory, std::string host,
                 uint16_t port, QVAPIVersion_enum apiLevel, std::string saveText)
      : maker_(maker),
        factory_(std::move(factory)),
        host_(std::move(host)),
        port_(port),
        apiLevel_(apiLevel == QV_API_LEVEL0 ? QV_API_LEVEL1 : apiLevel),
        saveText_(std::move(saveText)) {}

  ~ModuleRegistry() {
    stopAll();
    for (auto& [handle, entry] : entries_) joinStopped(*entry.module);
    // Each entry releases its module before the session the module works through.
    entries_.clear();
  }

  uint64_t create(uint32_t type, threading::ExceptionCarrier& carrier) {
    std::unique_ptr<ClientSession> session = makeModuleSession();
    std::shared_ptr<CoreModule> module = maker_.create(type, carrier, *session, saveText_);
    return add(std::move(session), std::move(module));
  }

  uint64_t createRecorder(uint32_t flags, double bufferSeconds, threading::ExceptionCarrier& carrier) {
    std::unique_ptr<ClientSession> session = makeModuleSession();
    std::shared_ptr<CoreModule> module =
        maker_.createRecorder(carrier, *session, flags, bufferSeconds, saveText_);
    return add(std::move(session), std::move(module));
  }

  /// Null for an unknown handle.
  CoreModule* find(uint64_t handle) const {
    const auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second.module.get();
  }

  void remove(uint64_t handle) { entries_.erase(handle); }
  size_t size() const noexcept { return entries_.size(); }

  /// Waits for a stopped module's thread to end, however long its last step takes (a step that
  /// waits on a slow server outlasts the join's time limit): the entry then frees the session
  /// and the results that step is still using.
  static void joinStopped(CoreModule& module) noexcept {
    for (;;) {
      try {
        modules::thread(module).join();
        return;
      } catch (const threading::JoinTimeoutException& e) {
        QV_LOG(warning) << e.what() << " Waiting for its step to end before its session is closed.";
      } catch (const std::exception& e) {
        QV_LOG(error) << "Joining a module thread failed: " << e.what();
        return;
      }
    }
  }

  void stopAll() noexcept {
    for (auto& [handle, entry] : entries_) {
      try {
        modules::thread(*entry.module).stop();
      } catch (const std::exception& e) {
        QV_LOG(error) << "Stopping a module thread failed: " << e.what();
      }
    }
  }

 private:
  struct Entry {
    std::unique_ptr<ClientSession> session;
    std::shared_ptr<CoreModule> module;
  };

  std::unique_ptr<ClientSession> makeModuleSession() {
    auto session = std::make_unique<ClientSession>(factory_->makeClientConnection(ServerKind::autoDetect),
                                                   host_, port_, apiLevel_);
    session->connect();
    return session;
  }

  uint64_t add(std::unique_ptr<ClientSession> session, std::shared_ptr<CoreModule> module) {
    const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(module.get()));
    entries_[handle] = Entry{std::move(session), std::move(module)};
    return handle;
  }

  const ModuleMaker& maker_;
  std::unique_ptr<ClientConnectionFactory> factory_;
  std::string host_;
  uint16_t port_;
  QVAPIVersion_enum apiLevel_;
  std::string saveText_;
  std::map<uint64_t, Entry> entries_;
};

}  // namespace detail

namespace {

void logHeldExceptions(threading::ExceptionCarrier& carrier) {
  std::ostringstream text;
  while (std::exception_ptr held = carrier.pop()) {
    try {
      std::rethrow_exception(held);
    } catch (const std::exception& e) {
      text << "Exception of a module thread: " << e.what() << '\n';
    } catch (...) {
      text << "Unknown exception of a module thread.\n";
    }
  }
  logging::logDroppedExceptions(text);
}

logging::Severity toSeverity(int32_t severity) {
  return static_cast<logging::Severity>(std::clamp(severity, 0, 6));
}

}  // namespace

struct ApiSession::Impl {
  // Declared first, so that it outlives the session that logs into it.
  ApiCommandLogFileStream commandLog;
  std::unique_ptr<ClientSession> session;
  /// What a poll received before it ended with an exception; the next poll hands it out.
  std::optional<CoreNodeTree> undeliveredPoll;
  // Declared last: its modules go before the session and the log.
  std::unique_ptr<detail::ModuleRegistry> modules;
};

ApiSession::ApiSession(const ModuleMaker& moduleMaker) : moduleMaker_(moduleMaker) {}

ApiSession::~ApiSession() {
  try {
    stopModules();
    logHeldExceptions(carrier_);
    if (impl_) {
      impl_->modules.reset();
      impl_->session->disconnect();
    }
    impl_.reset();
  } catch (const std::exception& e) {
    QV_LOG(error) << "Exception caught during ApiSession's destruction: " << e.what();
  } catch (...) {
    QV_LOG(error) << "Exception caught during ApiSession's destruction: unknown exception";
  }
}

ApiSession::Impl& ApiSession::impl() {
  if (!impl_) {
    QV_THROW(ApiConnectionException("The session has not been connected to a data server."));
  }
  return *impl_;
}

const ApiSession::Impl& ApiSession::impl() const { return const_cast<ApiSession*>(this)->impl(); }

ClientSession& ApiSession::clientSession() { return *impl().session; }

void ApiSession::stopModules() noexcept {
  if (impl_ && impl_->modules) impl_->modules->stopAll();
}

void ApiSession::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                         const std::string& moduleText) {
  auto factory = std::make_unique<MainClientConnectionFactory>();
  auto next = std::make_unique<Impl>();
  next->session = std::make_unique<ClientSession>(factory->makeClientConnection(ServerKind::autoDetect), host,
                                                  port, apiLevel);
  next->session->setCommandLog(&next->commandLog);
  next->modules =
      std::make_unique<detail::ModuleRegistry>(moduleMaker_, std::move(factory), host, port, apiLevel, moduleText);
  // The old implementation goes first: its modules stop and its connection closes.
  std::unique_ptr<Impl> previous = std::exchange(impl_, std::move(next));
  previous.reset();
  impl_->session->connect();
}

void ApiSession::ensureConnected() {
  carrier_.enable();
  impl().session->connect();
}

void ApiSession::disconnect() {
  Impl& i = impl();
  stopModules();
  carrier_.disable();
  logHeldExceptions(carrier_);
  i.session->disconnect();
}

bool ApiSession::isConnected() const { return impl_ && impl_->session->isConnected(); }

QVAPIVersion_enum ApiSession::getConnectionApiLevel() const { return impl().session->connectionApiLevel(); }

std::string ApiSession::version() {
  const Version& current = Version::current();
  char text[32];
  std::snprintf(text, sizeof(text), "%llu.%02llu", static_cast<unsigned long long>(current.major()),
                static_cast<unsigned long long>(current.minor()));
  return text;
}

std::string ApiSession::commitHash() { return detail::sourceRevision(); }

uint32_t ApiSession::revision() { return Version::current().toRevision(); }

void ApiSession::updateDevices() { impl().session->updateDevices(); }
void ApiSession::flush() { impl().session->sync(); }
void ApiSession::sync() { impl().session->sync(); }

void ApiSession::logOn(uint32_t flags, const std::string& fileName, int32_t format) {
  Impl& i = impl();
  i.commandLog.enableLogging(flags, fileName);
  i.commandLog.setFormat(format);
}

void ApiSession::logOff() { impl().commandLog.disableLogging(); }

void ApiSession::setDebugLevel(int32_t severity, const std::string& logPrefix) {
  logging::initLogs(logPrefix);
  logging::setLogLevel(static_cast<logging::Severity>(severity));
}

void ApiSession::writeDebugLog(int32_t severity, const std::string& message) {
  logging::LogRecord record(toSeverity(severity));
  if (record) record.stream() << message;
}

std::vector<std::string> ApiSession::listNodes(const std::string& path, uint32_t flags) {
  return impl().session->listNodes(NodePaths(path), flags);
}

std::string ApiSession::listNodesJson(const std::string& path, uint32_t flags) {
  return impl().session->listNodesJson(NodePaths(path), flags);
}

namespace {

/// A help text that lists nothing would print nothing at all: a path without nodes says so.
std::string helpOrNotFound(std::string help, const std::string& path) {
  if (help.empty()) {
    QV_THROW(ApiNotFoundException(path));
  }
  return help;
}

}  // namespace

std::string ApiSession::help(const std::string& path) {
  return helpOrNotFound(detail::formatNodeHelp(impl().session->listNodesJson(NodePaths(path), 7)), path);
}

double ApiSession::getTimeBase(const std::string& path) {
  return impl().session->getTimeBase(NodePath(path));
}
double ApiSession::getDouble(const std::string& path) { return impl().session->getDouble(NodePath(path)); }
int64_t ApiSession::getInt(const std::string& path) { return impl().session->getInt(NodePath(path)); }
std::complex<double> ApiSession::getComplex(const std::string& path) {
  return impl().session->getComplex(NodePath(path));
}
std::string ApiSession::getString(const std::string& path) {
  return impl().session->getString(NodePath(path));
}
std::vector<uint8_t> ApiSession::getByte(const std::string& path) {
  return impl().session->getByte(NodePath(path));
}
QVDemodSample ApiSession::getSample(const std::string& path) {
  return impl().session->getSample(NodePath(path));
}
QVDioSample ApiSession::getDIO(const std::string& path) { return impl().session->getDIO(NodePath(path)); }
QVAuxInSample ApiSession::getAuxInSample(const std::string& path) {
  return impl().session->getAuxInSample(NodePath(path));
}

QvNodeList ApiSession::get(const std::string& path, uint32_t flags) {
  return impl().session->get(NodePaths(path), flags);
}

void ApiSession::setDouble(const std::string& path, double value) {
  impl().session->setDouble(NodePath(path), value);
}
void ApiSession::setInt(const std::string& path, int64_t value) {
  impl().session->setInt(NodePath(path), value);
}
void ApiSession::setComplex(const std::string& path, double real, double imag) {
  impl().session->setComplex(NodePath(path), real, imag);
}
void ApiSession::setString(const std::string& path, const std::string& value) {
  impl().session->setString(NodePath(path), value);
}
void ApiSession::setByte(const std::string& path, const std::vector<uint8_t>& value) {
  impl().session->setByte(NodePath(path), value);
}
double ApiSession::syncSetDouble(const std::string& path, double value) {
  return impl().session->syncSetDouble(NodePath(path), value);
}
int64_t ApiSession::syncSetInt(const std::string& path, int64_t value) {
  return impl().session->syncSetInt(NodePath(path), value);
}
void ApiSession::syncSetString(const std::string& path, const std::string& value) {
  impl().session->syncSetString(NodePath(path), value);
}
void ApiSession::syncSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  impl().session->syncSetByte(NodePath(path), value);
}
void ApiSession::asyncSetDouble(const std::string& path, double value) {
  impl().session->asyncSetDouble(NodePath(path), value);
}
void ApiSession::asyncSetInt(const std::string& path, int64_t value) {
  impl().session->asyncSetInt(NodePath(path), value);
}
void ApiSession::asyncSetString(const std::string& path, const std::string& value) {
  impl().session->asyncSetString(NodePath(path), value);
}
void ApiSession::asyncSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  impl().session->asyncSetByte(NodePath(path), value);
}

void ApiSession::setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                           size_t count) {
  if (path.find('*') != std::string::npos) {
    QV_THROW(QVInternalException("Setting vector to wildcard paths is not supported."));
  }
  impl().session->setVector(NodePath(path), data, elementType, count);
}

void ApiSession::beginTransaction() { impl().session->beginTransaction(); }
void ApiSession::endTransaction() { impl().session->endTransaction(); }

void ApiSession::transactionalSetDouble(const std::string& path, double value) {
  ClientSession& session = *impl().session;
  session.transactionalSetDouble(session.transactionalPath(path), value);
}

void ApiSession::transactionalSetInt(const std::string& path, int64_t value) {
  ClientSession& session = *impl().session;
  session.transactionalSetInt(session.transactionalPath(path), value);
}

void ApiSession::transactionalSetComplex(const std::string& path, double real, double imag) {
  ClientSession& session = *impl().session;
  session.transactionalSetComplex(session.transactionalPath(path), real, imag);
}

void ApiSession::transactionalSetBytes(const std::string& path, const std::vector<uint8_t>& value) {
  ClientSession& session = *impl().session;
  session.transactionalSetBytes(session.transactionalPath(path), value);
}

void ApiSession::transactionalSetVector(const std::string& path, const void* data,
                                        QVVectorElementType_enum elementType, size_t count) {
  ClientSession& session = *impl().session;
  session.transactionalSetVector(session.transactionalPath(path), data, elementType, count);
}

void ApiSession::subscribe(const std::string& path) { impl().session->subscribe(NodePath(path)); }
void ApiSession::unsubscribe(const std::string& path) { impl().session->unsubscribe(NodePath(path)); }
void ApiSession::getAsEvent(const std::string& path) { impl().session->getAsEvent(NodePath(path)); }
void ApiSession::asyncSubscribe(const std::string& path, uint32_t tag) {
  impl().session->asyncSubscribe(NodePath(path), tag);
}
void ApiSession::asyncUnsubscribe(const std::string& path, uint32_t tag) {
  impl().session->asyncUnsubscribe(NodePath(path), tag);
}
void ApiSession::asyncGetAsEvent(const std::string& path, uint32_t tag) {
  impl().session->asyncGetAsEvent(NodePath(path), tag);
}

CoreNodeTree ApiSession::poll(double durationSeconds, uint32_t timeoutMs, uint32_t flags) {
  // NaN, infinity and spans beyond the clock's reach would poll for an undefined or unending time.
  switch (classifyWaitSeconds(durationSeconds)) {
    case WaitSpan::usable: break;
    case WaitSpan::notPositive: QV_THROW(QVAPIException("Recording time must be positive."));
    case WaitSpan::tooLong: {
      std::ostringstream text;
      text << "Recording time of " << durationSeconds << " s is longer than a poll can wait (at most "
           << std::fixed << std::setprecision(0) << kLongestWaitSeconds << " s).";
      QV_THROW(QVAPIException(text.str()));
    }
  }
  Impl& i = impl();
  ClientSession& session = *i.session;
  const auto withoutEmptyNodes = [](CoreNodeTree tree) {
    for (auto entry = tree.begin(); entry != tree.end();) {
      entry = !entry->second || entry->second->allChunksEmpty() ? tree.erase(entry) : std::next(entry);
    }
    return tree;
  };
  if (i.undeliveredPoll) {
    // Handed out at once: polling on could raise the same exception again before it is seen.
    session.recordCommand(
        BasicApiCommandInfo(ApiCommand::poll, durationSeconds, static_cast<int64_t>(timeoutMs)));
    return withoutEmptyNodes(*std::exchange(i.undeliveredPoll, std::nullopt));
  }
  CoreNodeTree tree;
  try {
    session.pollAndAppend(timeoutMs, tree, toPollFlags(flags), durationSeconds);
  } catch (...) {
    tree = withoutEmptyNodes(std::move(tree));
    if (!session.isConnected()) {
      // The streams end at the loss, wherever they were: what follows them never comes.
      for (auto& [path, node] : tree) {
        markLastChunkLoss(*node);
      }
    }
    // What arrived before a loss comes first, flagged as lost data: the loss stays and fails the
    // next poll, which has nothing left to lose.
    if (!tree.empty()) {
      if (!session.isConnected()) return tree;
      i.undeliveredPoll = std::move(tree);
    }
    throw;
  }
  return withoutEmptyNodes(std::move(tree));
}

namespace {

/// The paths of poll data the connection counted as lost, for a message.
std::string lostPathsText(const std::map<std::string, uint64_t>& lost) {
  std::string paths;
  for (const auto& [path, count] : lost) {
    const std::string named = path.empty() ? std::string("a path that could not be read") : "'" + path + "'";
    paths += (paths.empty() ? "" : ", ") + named;
  }
  return paths.empty() ? std::string("a node") : paths;
}

/// One event. A value that cannot be read is lost, not the connection: an event has no flag for
/// it, so the poll says so with the sample-loss code and an empty event, at the value's own poll
/// or, for one the connection left out while it queued, at the next; the poll after it goes on
/// with what came after. Once the connection is lost, its polls tell that instead.
void pollOneEvent(ClientSession& session, QVEvent& event, uint32_t timeoutMs) {
  session.recordCommand(BasicApiCommandInfo(ApiCommand::pollEvent, static_cast<int64_t>(timeoutMs)));
  event.valueType = QV_VALUE_TYPE_NONE;
  event.count = 0;
  if (session.isConnected()) {
    if (const auto lost = session.takeLostPollData(); !lost.empty()) {
      QV_THROW(ApiSampleLossException("Poll data of " + lostPathsText(lost) +
                                      " could not be read and is lost; the connection goes on."));
    }
  }
  try {
    session.pollEvent(event, std::chrono::milliseconds(timeoutMs));
  } catch (const QVException& failure) {
    if (isSessionFailure(std::current_exception()) || !session.isConnected()) throw;
    event.valueType = QV_VALUE_TYPE_NONE;
    event.count = 0;
    QV_THROW(ApiSampleLossException("Poll data of " + lostPathsText(session.takeLostPollData()) +
                                    " could not be read and is lost; the connection goes on: " + reasonOf(failure)));
  }
}

/// `value`, read from a module, unless a failure of its thread came meanwhile. The thread stores
/// the failure of a request before it lowers the request's flag: a get that reads the fallen flag
/// also tells the failure, never a flag at rest with the failure left to a later call.
template <class T>
T unlessFailedMeanwhile(T value, threading::ExceptionCarrier& carrier) {
  carrier.rethrowFirst();
  return value;
}

}  // namespace

std::unique_ptr<QvNode> ApiSession::pollEvent(uint32_t timeoutMs) {
  ClientSession& session = *impl().session;
  QVEvent& event = session.eventBuffer();
  pollOneEvent(session, event, timeoutMs);
  if (event.valueType == QV_VALUE_TYPE_NONE || event.count == 0) {
    return std::make_unique<QvNodeNone>();
  }
  std::unique_ptr<QvNode> node = makeEmptyNode(event, static_cast<int>(session.apiLevel()));
  node->appendData(event);
  return node;
}

void ApiSession::pollDataEx(QVEvent& event, uint32_t timeoutMs) { pollOneEvent(*impl().session, event, timeoutMs); }

void ApiSession::echoDevice(const std::string& device) { impl().session->echoDevice(device); }

void ApiSession::connectDevice(const std::string& serial, const std::string& deviceInterface,
                               const std::string& parameters) {
  impl().session->connectDevice(serial, deviceInterface, parameters);
}

void ApiSession::disconnectDevice(const std::string& serial) { impl().session->disconnectDevice(serial); }

void ApiSession::programRt(const std::string& device, const std::string& fileName) {
  impl().session->programRt(device, fileName);
}

namespace {

// A name is not a path: the message says what the name was taken for and which names there are.
[[noreturn]] void throwUnknownModuleName(const std::string& name, const std::vector<std::string>& names) {
  std::string text = "Unknown module name '" + name + "'.";
  if (!names.empty()) {
    text += " The module names are:";
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
    text += ".";
  }
  QV_THROW(QVAPIException(text, QV_WARNING_NOTFOUND));
}

}  // namespace

uint64_t ApiSession::createModule(const std::string& name) {
  Impl& i = impl();
  const std::optional<uint32_t> type = moduleMaker_.moduleType(name, apiClientKind());
  if (!type) {
    throwUnknownModuleName(name, moduleMaker_.moduleNames(apiClientKind()));
  }
  return i.modules->create(*type, carrier_);
}

uint64_t ApiSession::createSweeperModule() { return createModule("sweep"); }
uint64_t ApiSession::createZoomFFTModule() { return createModule("zoomFFT"); }
uint64_t ApiSession::createRecorderModule() { return createModule("record"); }
uint64_t ApiSession::createPidAdvisorModule() { return createModule("pidAdvisor"); }
uint64_t ApiSession::createDeviceSettingsModule() { return createModule("deviceSettings"); }
uint64_t ApiSession::createPrecompensationAdvisorModule() { return createModule("precompensationAdvisor"); }
uint64_t ApiSession::createAwgModule() { return createModule("awgModule"); }
uint64_t ApiSession::createImpedanceModule() { return createModule("impedanceModule"); }
uint64_t ApiSession::createMultiDeviceSyncModule() { return createModule("multiDeviceSyncModule"); }
uint64_t ApiSession::createScopeModule() { return createModule("scopeModule"); }
uint64_t ApiSession::createDataAcquisitionModule() { return createModule("dataAcquisitionModule"); }
uint64_t ApiSession::createQuantumAnalyzerModule() { return createModule("quantumAnalyzerModule"); }

uint64_t ApiSession::createRecorderModuleWithBuffer(uint32_t flags, double bufferSeconds) {
  Impl& i = impl();
  if (!moduleMaker_.moduleType("record", apiClientKind())) {
    QV_THROW(ApiNotFoundException("record"));
  }
  return i.modules->createRecorder(flags, bufferSeconds, carrier_);
}

size_t ApiSession::moduleCount() const { return impl_ && impl_->modules ? impl_->modules->size() : 0; }

CoreModule& ApiSession::getModuleByHandle(uint64_t handle) {
  carrier_.rethrowFirst();
  CoreModule* module = impl_ && impl_->modules ? impl_->modules->find(handle) : nullptr;
  if (module == nullptr) {
    QV_THROW(QVException("No module found for the handle specified."));
  }
  return *module;
}

bool ApiSession::hasModule(uint64_t handle) const {
  return impl_ && impl_->modules && impl_->modules->find(handle) != nullptr;
}

void ApiSession::moduleExecute(uint64_t handle) {
  CoreModule& module = getModuleByHandle(handle);
  threading::Runnable& thread = detail::modules::thread(module);
  if (thread.isStopped()) thread.start();
  detail::modules::execute(module);
}

void ApiSession::moduleTrigger(uint64_t handle) { detail::modules::trigger(getModuleByHandle(handle)); }
void ApiSession::moduleFinish(uint64_t handle) { detail::modules::finish(getModuleByHandle(handle)); }
double ApiSession::moduleProgress(uint64_t handle) {
  return detail::modules::progress(getModuleByHandle(handle));
}
bool ApiSession::moduleFinished(uint64_t handle) {
  const bool done = detail::modules::finished(getModuleByHandle(handle));
  // A failed thread's error is stored together with the mark that makes the module read as
  // finished, so looking after reading the state never answers "finished" with the error unsaid.
  if (done) carrier_.rethrowFirst();
  return done;
}

void ApiSession::moduleClear(uint64_t handle) {
  detail::modules::thread(getModuleByHandle(handle)).stop();
  // Stopping may have run module code; look the handle up afresh before the join.
  CoreModule* module = impl_->modules->find(handle);
  if (module == nullptr) return;
  // A stopped wait leaves the stopped module registered, its saves still being written in the
  // background: a later clear or the exit joins it.
  detail::modules::thread(*module).awaitTreeEnd();
  detail::modules::thread(*module).join();
  impl_->modules->remove(handle);
  // The saves still waiting are written as the module goes: what failed belongs to this call, not
  // to whichever call comes next.
  carrier_.rethrowFirst();
}

void ApiSession::moduleRead(uint64_t handle, CoreNodeTree& result) {
  detail::modules::read(getModuleByHandle(handle), result);
}

CoreNodeTree ApiSession::moduleGet(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  return detail::modules::get(getModuleByHandle(handle), path);
}

std::vector<std::string> ApiSession::moduleListNodes(uint64_t handle, const std::string& path,
                                                     uint32_t flags) {
  refuseOverlongNodePath(path);
  return detail::modules::listNodes(getModuleByHandle(handle), path, flags);
}

std::string ApiSession::moduleListNodesJson(uint64_t handle, const std::string& path, uint32_t flags) {
  refuseOverlongNodePath(path);
  return detail::modules::listNodesJson(getModuleByHandle(handle), path, flags);
}

std::string ApiSession::moduleHelp(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  return helpOrNotFound(detail::formatNodeHelp(detail::modules::listNodesJson(getModuleByHandle(handle), path, 7)),
                        path);
}

double ApiSession::moduleGetDouble(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  return unlessFailedMeanwhile(detail::modules::getDouble(getModuleByHandle(handle), path), carrier_);
}

int64_t ApiSession::moduleGetInt(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  return unlessFailedMeanwhile(detail::modules::getInt(getModuleByHandle(handle), path), carrier_);
}

std::string ApiSession::moduleGetString(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  return unlessFailedMeanwhile(detail::modules::getString(getModuleByHandle(handle), path), carrier_);
}

void ApiSession::moduleSubscribe(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  detail::modules::subscribe(getModuleByHandle(handle), path);
}

void ApiSession::moduleUnsubscribe(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  detail::modules::unsubscribe(getModuleByHandle(handle), path);
}

void ApiSession::moduleSave(uint64_t handle, const std::string& fileName) {
  detail::modules::save(getModuleByHandle(handle), fileName);
}

void ApiSession::moduleReadToResultTree(uint64_t handle, const std::string& path) {
  refuseOverlongNodePath(path);
  detail::modules::readIntoResult(getModuleByHandle(handle), path);
}

void ApiSession::moduleSelectNextNode(uint64_t handle, std::string& path, int32_t& valueType,
                                      uint64_t& chunkCount) {
  detail::modules::selectNextNode(getModuleByHandle(handle), path, valueType, chunkCount);
}

std::pair<std::string, std::shared_ptr<QvNode>> ApiSession::moduleCurrentNode(uint64_t handle) {
  return detail::modules::currentNode(getModuleByHandle(handle));
}

PointerRepository& ApiSession::modulePointerRepository(uint64_t handle) {
  return detail::modules::pointerRepository(getModuleByHandle(handle));
}

namespace {

/// The module for a parameter set: no rethrow before, the set's own text for an unknown handle.
CoreModule& moduleForSet(CoreModule* module, const std::string& path) {
  if (module == nullptr) {
    QV_THROW(QVException("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
  }
  return *module;
}

}  // namespace

template <typename T>
void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, const T& value) {
  refuseOverlongNodePath(path);
  CoreModule& module = moduleForSet(impl_ && impl_->modules ? impl_->modules->find(handle) : nullptr, path);
  if constexpr (std::is_same_v<T, double>) {
    detail::modules::setDouble(module, path, value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    detail::modules::setInt(module, path, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    detail::modules::setString(module, path, value);
  } else {
    detail::modules::setComplex(module, path, value);
  }
}

template void ApiSession::setModuleParameter<double>(uint64_t, const std::string&, const double&);
template void ApiSession::setModuleParameter<int64_t>(uint64_t, const std::string&, const int64_t&);
template void ApiSession::setModuleParameter<std::string>(uint64_t, const std::string&, const std::string&);
template void ApiSession::setModuleParameter<std::complex<double>>(uint64_t, const std::string&,
                                                                   const std::complex<double>&);

template <typename T>
std::optional<std::string> ApiSession::setModuleParameterAndReport(uint64_t handle, const std::string& path,
                                                                   T value) {
  refuseOverlongNodePath(path);
  CoreModule& module = moduleForSet(impl_ && impl_->modules ? impl_->modules->find(handle) : nullptr, path);
  return detail::modules::setAndReport(module, path, value);
}

template std::optional<std::string> ApiSession::setModuleParameterAndReport<double>(uint64_t, const std::string&,
                                                                                   double);
template std::optional<std::string> ApiSession::setModuleParameterAndReport<int64_t>(uint64_t, const std::string&,
                                                                                    int64_t);

void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, const void* data,
                                    uint32_t elementType, uint64_t count) {
  refuseOverlongNodePath(path);
  if (elementType > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(elementType)));
  }
  CoreModule& module = moduleForSet(impl_ && impl_->modules ? impl_->modules->find(handle) : nullptr, path);
  detail::modules::setVector(module, path, data, elementType, count);
}

void ApiSession::getVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                           int32_t& elementType, uint32_t& count) {
  refuseOverlongNodePath(path);
  const detail::modules::VectorValue vector = detail::modules::getVector(getModuleByHandle(handle), path);
  elementType = vector.elementType;
  if (bufferSize < vector.bytes.size()) {
    bufferSize = static_cast<uint32_t>(std::min<size_t>(vector.bytes.size(), UINT32_MAX));
    count = 0;
    QV_THROW(ApiLengthException());
  }
  count = static_cast<uint32_t>(vector.count);
  std::copy(vector.bytes.begin(), vector.bytes.end(), static_cast<uint8_t*>(buffer));
}

}  // namespace quvane
