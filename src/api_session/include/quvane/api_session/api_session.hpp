#pragma once

// The session that both front ends call: one connection to a data server through a client session,
// the API command log and the modules created on it, known by their handles. Used by the front
// end's thread; module threads reach it only through the exception carrier.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/connection/qv_api_version.h"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/api_session/module_maker.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {

class CoreModule;
class PointerRepository;
class QvNode;

/// Capacity of the exception carrier of an API session.
inline constexpr size_t kApiSessionExceptionCapacity = 1024;

class ApiSession {
 public:
  /// Not connected; every operation that needs a connection fails until `connect`. Modules are
  /// made by `moduleMaker`, which outlives the session.
  explicit ApiSession(const ModuleMaker& moduleMaker = coreModuleMaker());
  /// Stops the modules, drains the exception carrier and disconnects; failures are only logged.
  ~ApiSession();
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  // Connection.
  /// Replaces the implementation (command log, connection, client session, modules) by a new one
  /// and connects it; `moduleText` is handed to every module created later. A failed connect
  /// leaves the new, unconnected implementation in place.
  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
               const std::string& moduleText);
  /// Takes exceptions of module threads again (dropping the ones held) and connects unless connected.
  void ensureConnected();
  /// Stops the module threads and disconnects; the implementation stays for a later connect.
  void disconnect();
  /// Whether the session's connection is open now; false once the server has closed it or the
  /// session dropped it after a failure.
  bool isConnected() const;
  QVAPIVersion_enum getConnectionApiLevel() const;

  static std::string version();
  static std::string commitHash();
  static uint32_t revision();

  // Server and logging.
  void updateDevices();
  void flush();
  void sync();
  void logOn(uint32_t flags, const std::string& fileName, int32_t format);
  void logOff();
  /// Sets up logging under the calling front end's prefix (its log files are named after it) and
  /// sets the severity threshold.
  static void setDebugLevel(int32_t severity, const std::string& logPrefix);
  static void writeDebugLog(int32_t severity, const std::string& message);

  // Listing and help.
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJson(const std::string& path, uint32_t flags);
  /// The description, properties, type, unit and options of the matching nodes as text; a path
  /// that matches no node fails with ApiNotFoundException.
  std::string help(const std::string& path);

  // Reads.
  double getTimeBase(const std::string& path);
  double getDouble(const std::string& path);
  int64_t getInt(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  std::string getString(const std::string& path);
  std::vector<uint8_t> getByte(const std::string& path);
  QVDemodSample getSample(const std::string& path);
  QVDioSample getDIO(const std::string& path);
  QVAuxInSample getAuxInSample(const std::string& path);
  /// The current values of the nodes below the comma-separated paths, each named by its path.
  QvNodeList get(const std::string& path, uint32_t flags);

  // Writes.
  void setDouble(const std::string& path, double value);
  void setInt(const std::string& path, int64_t value);
  void setComplex(const std::string& path, double real, double imag);
  void setString(const std::string& path, const std::string& value);
  void setByte(const std::string& path, const std::vector<uint8_t>& value);
  /// The value the server acknowledged, or `value` when none came.
  double syncSetDouble(const std::string& path, double value);
  int64_t syncSetInt(const std::string& path, int64_t value);
  void syncSetString(const std::string& path, const std::string& value);
  /// The bytes are handed over and left unchanged.
  void syncSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetInt(const std::string& path, int64_t value);
  void asyncSetString(const std::string& path, const std::string& value);
  void asyncSetByte(const std::string& path, const std::vector<uint8_t>& value);
  /// A path with "*" fails with "Setting vector to wildcard paths is not supported.".
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                 size_t count);

  // Transactions.
  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const std::string& path, double value);
  void transactionalSetInt(const std::string& path, int64_t value);
  void transactionalSetComplex(const std::string& path, double real, double imag);
  void transactionalSetBytes(const std::string& path, const std::vector<uint8_t>& value);
  void transactionalSetVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                              size_t count);

  // Subscriptions and polling.
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void getAsEvent(const std::string& path);
  void asyncSubscribe(const std::string& path, uint32_t tag);
  void asyncUnsubscribe(const std::string& path, uint32_t tag);
  void asyncGetAsEvent(const std::string& path, uint32_t tag);
  /// The data that arrived within the duration, without nodes whose chunks are all empty. A
  /// negative, NaN or infinite duration fails with "Recording time must be positive.". A poll that
  /// ends with an exception (sample loss with the throw flag, an undecodable event, a lost
  /// connection) keeps what it received: the next poll returns that at once, without polling.
  /// When the connection was lost, the last chunk of every such node is marked as data loss; a
  /// poll that starts after the loss returns what it still received before failing.
  CoreNodeTree poll(double durationSeconds, uint32_t timeoutMs, uint32_t flags);
  /// One polled event as one node; a node without data when nothing arrived in time.
  std::unique_ptr<QvNode> pollEvent(uint32_t timeoutMs);
  /// One polled event into the caller's record; left empty when nothing arrived in time.
  void pollDataEx(QVEvent& event, uint32_t timeoutMs);

  // Devices.
  void echoDevice(const std::string& device);
  void connectDevice(const std::string& serial, const std::string& deviceInterface,
                     const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void programRt(const std::string& device, const std::string& fileName);

  // Modules.
  /// Creates the module that the name stands for and returns its handle.
  uint64_t createModule(const std::string& name);
  uint64_t createSweeperModule();
  uint64_t createZoomFFTModule();
  uint64_t createRecorderModule();
  uint64_t createPidAdvisorModule();
  uint64_t createDeviceSettingsModule();
  uint64_t createPrecompensationAdvisorModule();
  uint64_t createAwgModule();
  uint64_t createImpedanceModule();
  uint64_t createMultiDeviceSyncModule();
  uint64_t createScopeModule();
  uint64_t createDataAcquisitionModule();
  uint64_t createQuantumAnalyzerModule();
  uint64_t createRecorderModuleWithBuffer(uint32_t flags, double bufferSeconds);

  /// The modules created and not cleared.
  size_t moduleCount() const;
  /// First rethrows the oldest exception a module thread left, then finds the module; an unknown
  /// handle fails with "No module found for the handle specified.".
  CoreModule& getModuleByHandle(uint64_t handle);
  /// Whether a module of this session has the handle.
  bool hasModule(uint64_t handle) const;
  void moduleExecute(uint64_t handle);
  void moduleTrigger(uint64_t handle);
  void moduleFinish(uint64_t handle);
  double moduleProgress(uint64_t handle);
  bool moduleFinished(uint64_t handle);
  /// Stops the module's thread and forgets the handle.
  void moduleClear(uint64_t handle);
  void moduleRead(uint64_t handle, CoreNodeTree& result);
  CoreNodeTree moduleGet(uint64_t handle, const std::string& path);
  std::vector<std::string> moduleListNodes(uint64_t handle, const std::string& path, uint32_t flags);
  std::string moduleListNodesJson(uint64_t handle, const std::string& path, uint32_t flags);
  std::string moduleHelp(uint64_t handle, const std::string& path);
  double moduleGetDouble(uint64_t handle, const std::string& path);
  int64_t moduleGetInt(uint64_t handle, const std::string& path);
  std::string moduleGetString(uint64_t handle, const std::string& path);
  void moduleSubscribe(uint64_t handle, const std::string& path);
  void moduleUnsubscribe(uint64_t handle, const std::string& path);
  void moduleSave(uint64_t handle, const std::string& fileName);
  void moduleReadToResultTree(uint64_t handle, const std::string& path);
  void moduleSelectNextNode(uint64_t handle, std::string& path, int32_t& valueType, uint64_t& chunkCount);
  std::pair<std::string, std::shared_ptr<QvNode>> moduleCurrentNode(uint64_t handle);
  PointerRepository& modulePointerRepository(uint64_t handle);

  /// Sets a module parameter (double, int64_t, std::string or std::complex<double>). An unknown
  /// handle fails with "Illegal module handle encountered in attempt to set parameter '<path>'.".
  /// A set that was taken raises no exception a module thread left before: that waits for the
  /// next other module command.
  template <typename T>
  void setModuleParameter(uint64_t handle, const std::string& path, const T& value);
  /// Sets a number as `setModuleParameter` does and waits until the module has taken it: the
  /// warning that names the value then held when it is not the one given, else none.
  template <typename T>
  std::optional<std::string> setModuleParameterAndReport(uint64_t handle, const std::string& path, T value);
  /// The same for a vector made from raw elements (element type 0 to 8).
  void setModuleParameter(uint64_t handle, const std::string& path, const void* data, uint32_t elementType,
                          uint64_t count);
  /// Copies a vector parameter into the caller's buffer. A buffer smaller than the vector gets
  /// nothing: its needed size is written to `bufferSize`, 0 to `count`, and ApiLengthException
  /// is raised.
  void getVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                 int32_t& elementType, uint32_t& count);

  threading::ExceptionCarrier& exceptionCarrier() noexcept { return carrier_; }
  /// The client session of the current implementation; fails while there is none.
  ClientSession& clientSession();

 private:
  struct Impl;

  Impl& impl();
  const Impl& impl() const;
  /// Stops every module thread; failures are logged.
  void stopModules() noexcept;

  const ModuleMaker& moduleMaker_;
  threading::ExceptionCarrier carrier_{kApiSessionExceptionCapacity};
  std::unique_ptr<Impl> impl_;
};

extern template void ApiSession::setModuleParameter<double>(uint64_t, const std::string&, const double&);
extern template void ApiSession::setModuleParameter<int64_t>(uint64_t, const std::string&, const int64_t&);
extern template void ApiSession::setModuleParameter<std::string>(uint64_t, const std::string&,
                                                                 const std::string&);
extern template void ApiSession::setModuleParameter<std::complex<double>>(uint64_t, const std::string&,
                                                                          const std::complex<double>&);
extern template std::optional<std::string> ApiSession::setModuleParameterAndReport<double>(uint64_t,
                                                                                          const std::string&, double);
extern template std::optional<std::string> ApiSession::setModuleParameterAndReport<int64_t>(uint64_t,
                                                                                           const std::string&,
                                                                                           int64_t);

}  // namespace quvane
