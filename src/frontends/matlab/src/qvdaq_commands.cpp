// The qvDAQ commands: one table, in matching order, of each command's name, the gate it passes,
// its forms and the handler of each form. Handlers convert the MATLAB arguments, call one session
// operation and turn the result into one MATLAB array.

#include <algorithm>
#include <bit>
#include <complex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qvdaq_main.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/matlab/argument_conversion.hpp"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/matlab/matlab_visitor.hpp"
#include "quvane/matlab/mex_failure.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/session/api_client_kind.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::detail {
namespace {

// A help text is printed as it is, never used as a format.
void printText(const std::string& text) {
  mexPrintf("%s", text.c_str());
}

/// How many chunks of a node of type T lost data, and how many it has; nothing for another type.
template <typename T>
std::optional<std::pair<size_t, size_t>> lostChunks(const QvNode& node) {
  const auto* typed = dynamic_cast<const qvData<T>*>(&node);
  if (typed == nullptr) return std::nullopt;
  const auto& chunks = typed->chunkList();
  const auto lost = std::count_if(chunks.begin(), chunks.end(),
                                  [](const auto& chunk) { return chunk->continuousTime.data_loss; });
  return std::pair{static_cast<size_t>(lost), chunks.size()};
}

// Grids of doubles and sweeps reach MATLAB without their chunks' loss flags (they have no time
// struct), so a read that returns ones which lost data says so.
void warnOfLostData(const CoreNodeTree& results) {
  for (const auto& [path, node] : results) {
    std::string consequence = "their cells without samples are NaN.";
    auto lost = lostChunks<CoreDouble>(*node);
    if (!lost) {
      lost = lostChunks<CoreSweeperWave>(*node);
      consequence = "their points were averaged over the samples that came.";
    }
    if (!lost || lost->first == 0) continue;
    const std::string text = std::to_string(lost->first) + " of the " + std::to_string(lost->second) +
                             " results of '" + path + "' lost data on the way from the device; " + consequence;
    mexWarnMsgIdAndTxt("qvAPI:warning_data_loss", "%s", text.c_str());
    QV_LOG(warning) << text;
  }
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t optionalFlags(const MexCall& call, int argument, uint32_t otherwise) {
  return call.nrhs > argument ? toUint32(call.argument(argument)) : otherwise;
}

std::string path1(const MexCall& call) {
  return toPath(call.argument(1));
}

// --- Without a connection ------------------------------------------------------------------------

CoreDefaultDeviceConnectivity& discovery(const MexCall& call) {
  return *call.state.deviceConnectivity;
}

// The text argument of "discoveryFind" and "discoveryGet", which take exactly one.
std::string discoveryArgument(const MexCall& call) {
  if (call.nrhs != 2) {
    fail(kArgumentCount, "Two input arguments needed.");
  }
  return toString(call.argument(1));
}

// A new session replaces the one whose connection was lost, and its modules go with it: the
// handles stop working, which the user must hear of before it happens.
void warnClearedModules(size_t count) {
  if (count == 0) {
    return;
  }
  const std::string text = "Connecting again clears the " + std::to_string(count) + " module" +
                           (count == 1 ? "" : "s") +
                           " of the previous connection; their handles are no longer valid. Read their results "
                           "before connecting again.";
  mexWarnMsgIdAndTxt("qvAPI:warning_modules_cleared", "%s", text.c_str());
  QV_LOG(warning) << text;
}

struct ServerAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 8005;
};

ServerAddress serverAddressOf(const MexCall& call) {
  ServerAddress address;
  if (call.nrhs >= 2) {
    address.host = toString(call.argument(1));
  }
  if (call.nrhs >= 3) {
    address.port = toPort(call.argument(2));
  }
  return address;
}

// The connected session stays; a connect that names another server would otherwise be dropped
// without a word and the user's next reads would go to the first server.
void warnIfAnotherServer(const MexCall& call, const ServerAddress& wanted) {
  const FrontEndState& state = call.state;
  if (wanted.host == state.host && wanted.port == state.port) {
    return;
  }
  const std::string text = "Already connected to " + state.host + " " + std::to_string(state.port) +
                           "; the connect to " + wanted.host + " " + std::to_string(wanted.port) +
                           " is ignored. 'clear qvDAQ' ends the session; connect again after it.";
  mexWarnMsgIdAndTxt("qvAPI:connect_ignored", "%s", text.c_str());
  QV_LOG(warning) << text;
}

void connect(const MexCall& call) {
  FrontEndState& state = call.state;
  // Converted first, also while connected: a host, port or API level that is none fails, naming it.
  const ServerAddress address = serverAddressOf(call);
  const std::string& host = address.host;
  const uint16_t port = address.port;
  int32_t apiLevel = 1;
  if (call.nrhs >= 4) {
    apiLevel = static_cast<int32_t>(toInt(call.argument(3)));
  }
  if (state.isConnected()) {
    warnIfAnotherServer(call, address);
    return;
  }
  mexPrintf("qvDAQ version %s accessing server %s %u.\n", state.version.c_str(), host.c_str(),
            static_cast<unsigned>(port));
  setApiClientKindOnce(kApiClientKindMatlab);
  if (state.apiSession) {
    warnClearedModules(state.apiSession->moduleCount());
  }
  std::unique_ptr<ApiSession> previous = std::exchange(state.apiSession, std::make_unique<ApiSession>(frontEndModuleMaker()));
  {
    // Its destruction waits for its module threads, and a destructor must not be interrupted.
    const utils::interruption::ProbeScope unstoppable(nullptr);
    previous.reset();
  }
  state.connectionLost = false;
  state.apiSession->connect(host, port, static_cast<QVAPIVersion_enum>(apiLevel), std::string());
  platformPreConnectHook();
  try {
    threading::setPriorityOfCurrentThread(2);
  } catch (const QVException&) {
    mexPrintf("%s", "Warning: Failed to increase thread priority of qvDAQ.\n");
  }
  state.connected = true;
  state.host = host;
  state.port = port;
}

// --- Module creation -----------------------------------------------------------------------------

using Create = uint64_t (ApiSession::*)();

void warnDeprecatedArguments() {
  const char* text = "Use of arguments during module creation is deprecated, timeout value ignored.";
  mexWarnMsgIdAndTxt("qvAPI:warning_deprecated", "%s", text);
  QV_LOG(warning) << text;
}

void warnIgnoredArguments() {
  const char* text = "Module creation doesn't take any arguments, additional arguments ignored.";
  mexWarnMsgIdAndTxt("qvAPI:argument_warning", "%s", text);
  QV_LOG(warning) << text;
}

// The modules whose creation once took a time-out.
template <Create create>
void createDeprecated(const MexCall& call) {
  if (call.nrhs > 1) {
    warnDeprecatedArguments();
  }
  call.setResult(toMatlabUint64((call.session().*create)()));
}

template <Create create>
void createWithoutArguments(const MexCall& call) {
  if (call.nrhs > 1) {
    warnIgnoredArguments();
  }
  call.setResult(toMatlabUint64((call.session().*create)()));
}

void createRecorder(const MexCall& call) {
  ApiSession& session = call.session();
  if (call.nrhs < 2) {
    call.setResult(toMatlabUint64(session.createRecorderModule()));
    return;
  }
  const std::string deprecated = "Use of arguments during module creation is deprecated, timeout value ignored. ";
  const std::string advice = "For duration and flags set 'buffersize' and 'flags' params on the created module.";
  mexWarnMsgIdAndTxt("qvAPI:warning_deprecated", "%s", (deprecated + advice).c_str());
  QV_LOG(warning) << deprecated << advice;
  if (call.nrhs == 2) {
    fail(kArgumentCount, "Function doesn't take two arguments.");
  }
  const double duration = toDouble(call.argument(1));
  const uint32_t flags = call.nrhs >= 4 ? toUint32(call.argument(3)) : 1;
  call.setResult(toMatlabUint64(session.createRecorderModuleWithBuffer(flags, duration)));
}

// --- Module forms --------------------------------------------------------------------------------

uint64_t handle1(const MexCall& call) {
  return toHandle(call.argument(1));
}

// A module command's handle and path, converted in that order.
struct HandleAndPath {
  uint64_t handle;
  std::string path;
};

HandleAndPath handleAndPath(const MexCall& call) {
  const uint64_t handle = handle1(call);
  return HandleAndPath{handle, toPath(call.argument(2))};
}

void moduleListNodes(const MexCall& call, bool json) {
  const uint32_t flags = optionalFlags(call, 3, 0);
  const auto [handle, path] = handleAndPath(call);
  if (json) {
    call.setResult(toMatlabString(call.session().moduleListNodesJson(handle, path, flags)));
  } else {
    call.setResult(toMatlabStringCell(call.session().moduleListNodes(handle, path, flags)));
  }
}

void moduleHelp(const MexCall& call) {
  const uint64_t handle = handle1(call);
  const std::string path = call.nrhs > 2 ? toPath(call.argument(2)) : std::string("*");
  printText(call.session().moduleHelp(handle, path));
}

// The session offers modules no complex getter: the command refuses like every other module command
// for an unknown handle, and says so for a known one.
void moduleGetComplex(const MexCall& call) {
  const HandleAndPath target = handleAndPath(call);
  call.session().getModuleByHandle(target.handle);
  fail(kBadArgument, "Module parameters cannot be read as complex values ('" + target.path + "').");
}

// The module takes the nearest value it can, or corrects it to one that fits its other settings;
// the user hears which, as a following get returns it.
template <typename T>
void setNumber(ApiSession& session, uint64_t handle, const std::string& path, T value) {
  if (const std::optional<std::string> note = session.setModuleParameterAndReport(handle, path, value)) {
    mexWarnMsgIdAndTxt("qvAPI:warning_clamped", "%s.", note->c_str());
  }
}

void moduleSet(const MexCall& call) {
  ApiSession& session = call.session();
  const auto [handle, path] = handleAndPath(call);
  const mxArray* value = call.argument(3);
  if (mxIsComplex(value)) {
    session.setModuleParameter(handle, path, toComplex(value));
  } else if (mxIsChar(value)) {
    session.setModuleParameter(handle, path, toString(value));
  } else if (mxGetM(value) == 1 && mxGetN(value) == 1) {
    switch (mxGetClassID(value)) {
      case mxDOUBLE_CLASS:
        setNumber(session, handle, path, toDouble(value));
        break;
      case mxINT64_CLASS:
        setNumber(session, handle, path, toInt(value));
        break;
      default:
        fail(kBadArgument, "Not supported data type for set command.");
    }
  } else {
    const MatlabVector vector = matlabToQVVector(value);
    session.setModuleParameter(handle, path, vector.data, static_cast<uint32_t>(vector.elementType), vector.count);
  }
}

// --- Node forms ----------------------------------------------------------------------------------

void listNodes(const MexCall& call, bool json) {
  const uint32_t flags = optionalFlags(call, 2, 0);
  const std::string path = path1(call);
  if (json) {
    call.setResult(toMatlabString(call.session().listNodesJson(path, flags)));
  } else {
    call.setResult(toMatlabStringCell(call.session().listNodes(path, flags)));
  }
}

// One converted row of a cell "set".
struct SetRow {
  std::string path;
  std::variant<std::complex<double>, std::string, double, int64_t, MatlabVector> value;
};

SetRow convertSetRow(const std::string& path, const mxArray* value) {
  if (mxIsComplex(value)) {
    return SetRow{path, toComplex(value)};
  }
  if (mxIsChar(value)) {
    return SetRow{path, toString(value)};
  }
  if (mxGetM(value) == 1 && mxGetN(value) == 1) {
    switch (mxGetClassID(value)) {
      case mxDOUBLE_CLASS:
        return SetRow{path, toDouble(value)};
      case mxINT64_CLASS:
        return SetRow{path, toInt(value)};
      default:
        fail(kBadArgument, "Not supported data type for set command.");
    }
  }
  return SetRow{path, matlabToQVVector(value)};
}

void cellSet(ApiSession& session, const mxArray* cells) {
  if (!mxIsCell(cells)) {
    fail(kBadArgument, "Single parameter must be a cell object.");
  }
  if (mxGetN(cells) != 2) {
    fail(kBadArgument, "Cell array must have two columns path and value for each row.");
  }
  // Every row is converted before the transaction opens: a row that cannot be converted fails the
  // call without a transaction left open and without any of the rows sent.
  const size_t rows = mxGetM(cells);
  std::vector<SetRow> converted;
  converted.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    const mxArray* path = mxGetCell(cells, static_cast<mwIndex>(r));
    const mxArray* value = mxGetCell(cells, static_cast<mwIndex>(rows + r));
    if (path == nullptr || value == nullptr) {
      fail(kBadArgument, "Path must be a string.");
    }
    converted.push_back(convertSetRow(toPath(path), value));
  }
  // A failing row abandons the transaction in the session: none of its sets reach a later one.
  session.beginTransaction();
  for (const SetRow& row : converted) {
    if (const auto* c = std::get_if<std::complex<double>>(&row.value)) {
      session.transactionalSetComplex(row.path, c->real(), c->imag());
    } else if (const auto* text = std::get_if<std::string>(&row.value)) {
      session.transactionalSetBytes(row.path, bytesOf(*text));
    } else if (const auto* d = std::get_if<double>(&row.value)) {
      session.transactionalSetDouble(row.path, *d);
    } else if (const auto* i = std::get_if<int64_t>(&row.value)) {
      session.transactionalSetInt(row.path, *i);
    } else {
      const auto& vector = std::get<MatlabVector>(row.value);
      session.transactionalSetVector(row.path, vector.data, vector.elementType, vector.count);
    }
  }
  session.endTransaction();
}

// "set" picks its form by the number of arguments: one cell array, or a module handle, a path and
// a value.
void set(const MexCall& call) {
  if (call.nrhs == 4) {
    moduleSet(call);
  } else if (call.nrhs == 2) {
    cellSet(call.session(), call.argument(1));
  } else {
    fail(kArgumentCount, "Illegal number of arguments.");
  }
}

// The string setters convert the value before the path.
template <void (ApiSession::*setString)(const std::string&, const std::string&)>
void stringSet(const MexCall& call) {
  const std::string value = toString(call.argument(2));
  const std::string path = path1(call);
  (call.session().*setString)(path, value);
}

void pollEvent(const MexCall& call) {
  const uint32_t timeout = toTimeoutMs(call.argument(1), "pollEvent");
  std::unique_ptr<QvNode> node = call.session().pollEvent(timeout);
  call.setResult(node ? MatlabVisitor(*node).result() : createNumeric(0, 0, mxDOUBLE_CLASS));
}

void connectDevice(const MexCall& call) {
  const std::string device = toString(call.argument(1));
  const std::string deviceInterface = toString(call.argument(2));
  const std::string parameters = call.nrhs > 3 ? toString(call.argument(3)) : std::string();
  call.session().connectDevice(device, deviceInterface, parameters);
}

void poll(const MexCall& call) {
  const double duration = toDouble(call.argument(1));
  const uint32_t timeout = toTimeoutMs(call.argument(2), "poll");
  const uint32_t flags = optionalFlags(call, 3, 0);
  call.setResult(nodeMapToMatlab(call.session().poll(duration, timeout, flags)));
}

void logOn(const MexCall& call) {
  const uint32_t flags = toUint32(call.argument(1));
  const std::string fileName = toString(call.argument(2));
  const uint32_t style = optionalFlags(call, 3, 1);
  call.session().logOn(flags, fileName, static_cast<int32_t>(style));
}

// --- The table -----------------------------------------------------------------------------------

constexpr CommandGate kNone = CommandGate::none;
constexpr CommandGate kConnected = CommandGate::connection;
constexpr CommandGate kArgument = CommandGate::connectionAndArgument;
// Works without the server on what the session and its modules hold, also after the connection
// was lost.
constexpr AfterLoss kLocal = AfterLoss::works;
constexpr AfterLoss kRefused = AfterLoss::refused;

using C = const MexCall&;

// Names are matched exactly, in this order. "set" and the discovery commands count their arguments
// themselves.
constexpr CommandSpec kCommands[] = {
    {"connected", kNone, {[](C c) { c.setResult(toMatlabLogical(c.state.isConnected())); }}},
    {"discoveryFindAll", kNone, {[](C c) { c.setResult(toMatlabStringCell(discovery(c).findAll())); }}},
    {"discoveryFind", kNone,
     {[](C c) { c.setResult(toMatlabString(discovery(c).find(discoveryArgument(c)))); }, false, kRefused, kAnyArguments}},
    {"discoveryGet", kNone,
     {[](C c) { c.setResult(toMatlab(discovery(c).get(discoveryArgument(c)))); }, false, kRefused, kAnyArguments}},
    {"connect", kNone, {connect, false, kRefused, 3}},

    {"logOff", kConnected, {[](C c) { c.session().logOff(); }}},
    {"getConnectionAPILevel", kConnected,
     {[](C c) { c.setResult(toMatlabUint64(static_cast<uint64_t>(c.session().getConnectionApiLevel()))); }}},
    {"update", kConnected, {[](C c) { c.session().updateDevices(); }}},
    {"flush", kConnected, {[](C c) { c.session().flush(); }}},
    {"sync", kConnected, {[](C c) { c.session().sync(); }}},
    {"version", kConnected, {[](C c) { c.setResult(toMatlabString(ApiSession::version())); }, false, kLocal}},
    {"commitHash", kConnected, {[](C c) { c.setResult(toMatlabString(ApiSession::commitHash())); }, false, kLocal}},
    {"revision", kConnected, {[](C c) { c.setResult(toMatlabInt64(ApiSession::revision())); }, false, kLocal}},

    {"record", kConnected, {createRecorder, false, kRefused, kAnyArguments}},
    {"sweep", kConnected, {createDeprecated<&ApiSession::createSweeperModule>, false, kRefused, kAnyArguments}},
    {"zoomFFT", kConnected, {createDeprecated<&ApiSession::createZoomFFTModule>, false, kRefused, kAnyArguments}},
    {"pidAdvisor", kConnected, {createDeprecated<&ApiSession::createPidAdvisorModule>, false, kRefused, kAnyArguments}},
    {"awgModule", kConnected, {createWithoutArguments<&ApiSession::createAwgModule>, false, kRefused, kAnyArguments}},
    {"impedanceModule", kConnected, {createWithoutArguments<&ApiSession::createImpedanceModule>, false, kRefused, kAnyArguments}},
    {"multiDeviceSyncModule", kConnected, {createWithoutArguments<&ApiSession::createMultiDeviceSyncModule>, false, kRefused, kAnyArguments}},
    {"scopeModule", kConnected, {createWithoutArguments<&ApiSession::createScopeModule>, false, kRefused, kAnyArguments}},
    {"deviceSettings", kConnected, {createWithoutArguments<&ApiSession::createDeviceSettingsModule>, false, kRefused, kAnyArguments}},
    {"dataAcquisitionModule", kConnected, {createWithoutArguments<&ApiSession::createDataAcquisitionModule>, false, kRefused, kAnyArguments}},
    {"precompensationAdvisor", kConnected,
     {createWithoutArguments<&ApiSession::createPrecompensationAdvisorModule>, false, kRefused, kAnyArguments}},
    {"quantumAnalyzerModule", kConnected, {createWithoutArguments<&ApiSession::createQuantumAnalyzerModule>, false, kRefused, kAnyArguments}},

    {"setDebugLevel", kArgument,
     {[](C c) { ApiSession::setDebugLevel(static_cast<int32_t>(toInt(c.argument(1))), kLogPrefix); }, false,
      kLocal, 1}},
    {"writeDebugLog", kArgument,
     {[](C c) {
        const auto severity = static_cast<int32_t>(toInt(c.argument(1)));
        ApiSession::writeDebugLog(severity, toString(c.argument(2)));
      },
      kTwoArguments, kLocal, 2}},
    {"pollEvent", kArgument, {pollEvent, false, kRefused, 1}},
    {"execute", kArgument, {[](C c) { c.session().moduleExecute(handle1(c)); }, false, kRefused, 1}},
    {"trigger", kArgument, {[](C c) { c.session().moduleTrigger(handle1(c)); }, false, kRefused, 1}},
    {"finish", kArgument, {[](C c) { c.session().moduleFinish(handle1(c)); }, false, kRefused, 1}},
    {"progress", kArgument,
     {[](C c) { c.setResult(toMatlabDouble(c.session().moduleProgress(handle1(c)))); }, false, kLocal, 1}},
    {"read", kArgument,
     {[](C c) {
        const uint64_t handle = handle1(c);
        CoreNodeTree result;
        c.session().moduleRead(handle, result);
        warnOfLostData(result);
        c.setResult(nodeMapToMatlab(result));
      },
      false, kLocal, 1}},
    {"finished", kArgument,
     {[](C c) { c.setResult(toMatlabLogical(c.session().moduleFinished(handle1(c)))); }, false, kLocal, 1}},
    {"clear", kArgument, {[](C c) { c.session().moduleClear(handle1(c)); }, false, kLocal, 1}},
    {"listNodes", kArgument, {[](C c) { listNodes(c, false); }, false, kRefused, 2},
     {[](C c) { moduleListNodes(c, false); }, kTwoArguments, kLocal, 3}},
    {"listNodesJSON", kArgument, {[](C c) { listNodes(c, true); }, false, kRefused, 2},
     {[](C c) { moduleListNodes(c, true); }, kTwoArguments, kLocal, 3}},
    {"help", kArgument, {[](C c) { printText(c.session().help(path1(c))); }, false, kRefused, 1},
     {moduleHelp, false, kLocal, 2}},
    {"getTimeBase", kArgument,
     {[](C c) { c.setResult(toMatlabDouble(c.session().getTimeBase(path1(c)))); }, false, kRefused, 1}},
    {"getSample", kArgument,
     {[](C c) { c.setResult(toMatlab(CoreDemodSample(c.session().getSample(path1(c))))); }, false, kRefused, 1}},
    {"getDIO", kArgument,
     {[](C c) { c.setResult(toMatlab(CoreDioSample(c.session().getDIO(path1(c))))); }, false, kRefused, 1}},
    {"getAuxInSample", kArgument,
     {[](C c) { c.setResult(toMatlab(CoreAuxInSample(c.session().getAuxInSample(path1(c))))); }, false, kRefused,
      1}},
    {"getDouble", kArgument,
     {[](C c) { c.setResult(toMatlabDouble(c.session().getDouble(path1(c)))); }, false, kRefused, 1},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.setResult(toMatlabDouble(c.session().moduleGetDouble(handle, path)));
      },
      kTwoArguments, kLocal, 2}},
    {"getComplex", kArgument,
     {[](C c) {
        const std::complex<double> value = c.session().getComplex(path1(c));
        c.setResult(toMatlabComplex(value.real(), value.imag()));
      },
      false, kRefused, 1},
     {moduleGetComplex, kTwoArguments, kLocal, 2}},
    {"getInt", kArgument, {[](C c) { c.setResult(toMatlabInt64(c.session().getInt(path1(c)))); }, false, kRefused, 1},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.setResult(toMatlabInt64(c.session().moduleGetInt(handle, path)));
      },
      kTwoArguments, kLocal, 2}},
    {"echoDevice", kArgument, {[](C c) { c.session().echoDevice(path1(c)); }, false, kRefused, 1}},
    {"getByte", kArgument,
     {[](C c) {
        const std::vector<uint8_t> bytes = c.session().getByte(path1(c));
        c.setResult(toMatlabString(std::string(bytes.begin(), bytes.end())));
      },
      false, kRefused, 1}},
    {"getString", kArgument,
     {[](C c) { c.setResult(toMatlabString(c.session().getString(path1(c)))); }, false, kRefused, 1},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.setResult(toMatlabString(c.session().moduleGetString(handle, path)));
      },
      kTwoArguments, kLocal, 2}},
    {"setDouble", kArgument,
     {[](C c) {
        const std::string path = path1(c);
        c.session().setDouble(path, toDouble(c.argument(2)));
      },
      kTwoArguments, kRefused, 2}},
    {"syncSetDouble", kArgument,
     {[](C c) {
        const std::string path = path1(c);
        c.setResult(toMatlabDouble(c.session().syncSetDouble(path, toDouble(c.argument(2)))));
      },
      kTwoArguments, kRefused, 2}},
    {"setComplex", kArgument,
     {[](C c) {
        const std::string path = path1(c);
        const std::complex<double> value = toComplex(c.argument(2));
        c.session().setComplex(path, value.real(), value.imag());
      },
      kTwoArguments, kRefused, 2}},
    {"setInt", kArgument,
     {[](C c) {
        const std::string path = path1(c);
        c.session().setInt(path, toInt(c.argument(2)));
      },
      kTwoArguments, kRefused, 2}},
    {"syncSetInt", kArgument,
     {[](C c) {
        const std::string path = path1(c);
        c.setResult(toMatlabInt64(c.session().syncSetInt(path, toInt(c.argument(2)))));
      },
      kTwoArguments, kRefused, 2}},
    {"setByte", kArgument,
     {[](C c) {
        const MatlabBytes bytes = toByte(c.argument(2));
        const std::string path = path1(c);
        c.session().setByte(path, std::vector<uint8_t>(bytes.data, bytes.data + bytes.count));
      },
      kTwoArguments, kRefused, 2}},
    {"setString", kArgument, {stringSet<&ApiSession::setString>, kTwoArguments, kRefused, 2}},
    {"syncSetString", kArgument, {stringSet<&ApiSession::syncSetString>, kTwoArguments, kRefused, 2}},
    {"asyncSetString", kArgument, {stringSet<&ApiSession::asyncSetString>, kTwoArguments, kRefused, 2}},
    {"setVector", kArgument,
     {[](C c) {
        const MatlabVector vector = matlabToQVVector(c.argument(2));
        const std::string path = path1(c);
        c.session().setVector(path, vector.data, vector.elementType, vector.count);
      },
      kTwoArguments, kRefused, 2}},
    {"subscribe", kArgument, {[](C c) { c.session().subscribe(path1(c)); }, false, kRefused, 1},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.session().moduleSubscribe(handle, path);
      },
      kTwoArguments, kRefused, 2}},
    {"unsubscribe", kArgument, {[](C c) { c.session().unsubscribe(path1(c)); }, false, kRefused, 1},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.session().moduleUnsubscribe(handle, path);
      },
      kTwoArguments, kRefused, 2}},
    // Only a module form: any argument 1 is taken as a handle. What a module read before a loss
    // is saved after it.
    {"save", kArgument,
     {[](C c) {
        const auto [handle, fileName] = handleAndPath(c);
        c.session().moduleSave(handle, fileName);
      },
      kTwoArguments, kLocal, 2}},
    {"getAsEvent", kArgument, {[](C c) { c.session().getAsEvent(path1(c)); }, false, kRefused, 1}},
    {"get", kArgument,
     {[](C c) {
        const uint32_t flags = c.nrhs > 2 && toUint32(c.argument(2)) == 0 ? 0 : 8;
        c.setResult(nodeListToMatlab(c.session().get(path1(c), flags)));
      },
      false, kRefused, 2},
     {[](C c) {
        const auto [handle, path] = handleAndPath(c);
        c.setResult(nodeMapToMatlab(c.session().moduleGet(handle, path)));
      },
      kTwoArguments, kLocal, 2}},
    // The module form: the results kept after a loss can still be saved into another folder.
    {"set", kArgument, {set, false, kRefused, kAnyArguments}, {set, false, AfterLoss::saveSettings, kAnyArguments}},
    {"connectDevice", kArgument, {connectDevice, kTwoArguments, kRefused, 3}},
    {"disconnectDevice", kArgument,
     {[](C c) { c.session().disconnectDevice(toString(c.argument(1))); }, false, kRefused, 1}},
    {"poll", kArgument, {poll, kTwoArguments, AfterLoss::whileDataWaits, 3}},
    {"logOn", kArgument, {logOn, kTwoArguments, kRefused, 3}},
    {"programRT", kArgument,
     {[](C c) {
        const std::string device = toString(c.argument(1));
        c.session().programRt(device, toString(c.argument(2)));
      },
      kTwoArguments, kRefused, 2}},
    {"UINT32toFLOAT", kArgument,
     {[](C c) {
        c.setResult(toMatlabDouble(static_cast<double>(std::bit_cast<float>(toUint32(c.argument(1))))));
      },
      false, kLocal, 1}},
    {"FLOATtoUINT32", kArgument,
     {[](C c) {
        c.setResult(toMatlabUint32(std::bit_cast<uint32_t>(static_cast<float>(toDouble(c.argument(1))))));
      },
      false, kLocal, 1}},
};

}  // namespace

const CommandSpec* findCommand(std::string_view name) noexcept {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandSpec& c) { return c.name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace quvane::detail
