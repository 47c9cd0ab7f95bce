// The qvDAQ commands that run on the process-wide session: session housekeeping, node reads and
// writes, subscriptions and polling, devices, modules and two bit conversions.

#include <bit>
#include <complex>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "qvdaq_main.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/matlab/argument_conversion.hpp"
#include "quvane/matlab/command_table.hpp"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/matlab/matlab_visitor.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/api_session/api_session.hpp"

namespace quvane::detail {
namespace {

[[noreturn]] void fail(const std::string& message) {
  QV_THROW(QVException(message));
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A help text is printed as it is, never used as a format.
void printText(const std::string& text) {
  mexPrintf("%s", text.c_str());
}

// --- Module creation -----------------------------------------------------------------------------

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

uint64_t createRecorder(ApiSession& session, const MexCall& call) {
  if (call.nrhs < 2) {
    return session.createRecorderModule();
  }
  const char* advice = "For duration and flags set 'buffersize' and 'flags' params on the created module.";
  mexWarnMsgIdAndTxt("qvAPI:warning_deprecated", "%s",
                     (std::string("Use of arguments during module creation is deprecated, timeout value ignored. ") +
                      advice)
                         .c_str());
  QV_LOG(warning) << "Use of arguments during module creation is deprecated, timeout value ignored. " << advice;
  if (call.nrhs == 2) {
    fail("Function doesn't take two arguments.");
  }
  const double duration = toDouble(call.argument(1));
  const uint32_t flags = call.nrhs >= 4 ? toUint32(call.argument(3)) : 1;
  return session.createRecorderModuleWithBuffer(flags, duration);
}

uint64_t createModule(ApiSession& session, Command command, const MexCall& call) {
  const bool withArguments = call.nrhs > 1;
  switch (command) {
    case Command::record:
      return createRecorder(session, call);
    case Command::sweep:
    case Command::zoomFFT:
    case Command::pidAdvisor:
      if (withArguments) {
        warnDeprecatedArguments();
      }
      break;
    default:
      if (withArguments) {
        warnIgnoredArguments();
      }
      break;
  }
  switch (command) {
    case Command::sweep:
      return session.createSweeperModule();
    case Command::zoomFFT:
      return session.createZoomFFTModule();
    case Command::pidAdvisor:
      return session.createPidAdvisorModule();
    case Command::awgModule:
      return session.createAwgModule();
    case Command::impedanceModule:
      return session.createImpedanceModule();
    case Command::multiDeviceSyncModule:
      return session.createMultiDeviceSyncModule();
    case Command::scopeModule:
      return session.createScopeModule();
    case Command::deviceSettings:
      return session.createDeviceSettingsModule();
    case Command::dataAcquisitionModule:
      return session.createDataAcquisitionModule();
    case Command::precompensationAdvisor:
      return session.createPrecompensationAdvisorModule();
    default:
      return session.createQuantumAnalyzerModule();
  }
}

// --- "set" ---------------------------------------------------------------------------------------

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
        fail("Not supported data type for set command.");
    }
  }
  return SetRow{path, matlabToQVVector(value)};
}

void cellSet(ApiSession& session, const mxArray* cells) {
  if (!mxIsCell(cells)) {
    fail("Single parameter must be a cell object.");
  }
  if (mxGetN(cells) != 2) {
    fail("Cell array must have two columns path and value for each row.");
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
      fail("Path must be a string.");
    }
    converted.push_back(convertSetRow(toPath(path), value));
  }
  session.beginTransaction();
  try {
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
  } catch (...) {
    // A failed row ends the transaction unsent; none of its sets may reach a later one.
    session.clientSession().abandonTransaction();
    throw;
  }
  session.endTransaction();
}

void moduleSet(ApiSession& session, const MexCall& call) {
  const uint64_t handle = toHandle(call.argument(1));
  const std::string path = toPath(call.argument(2));
  const mxArray* value = call.argument(3);
  if (mxIsComplex(value)) {
    session.setModuleParameter(handle, path, toComplex(value));
  } else if (mxIsChar(value)) {
    session.setModuleParameter(handle, path, toString(value));
  } else if (mxGetM(value) == 1 && mxGetN(value) == 1) {
    switch (mxGetClassID(value)) {
      case mxDOUBLE_CLASS:
        session.setModuleParameter(handle, path, toDouble(value));
        break;
      case mxINT64_CLASS:
        session.setModuleParameter(handle, path, toInt(value));
        break;
      default:
        fail("Not supported data type for set command.");
    }
  } else {
    const MatlabVector vector = matlabToQVVector(value);
    session.setModuleParameter(handle, path, vector.data, static_cast<uint32_t>(vector.elementType), vector.count);
  }
}

// --- Lists of nodes ------------------------------------------------------------------------------

uint32_t optionalFlags(const MexCall& call, int argument, uint32_t otherwise) {
  return call.nrhs > argument ? toUint32(call.argument(argument)) : otherwise;
}

void listNodes(ApiSession& session, const MexCall& call, bool json) {
  if (isModuleHandle(call.argument(1))) {
    requireThreeArguments(call);
    const uint32_t flags = optionalFlags(call, 3, 0);
    const uint64_t handle = toHandle(call.argument(1));
    const std::string path = toPath(call.argument(2));
    if (json) {
      call.setResult(toMatlabString(session.moduleListNodesJson(handle, path, flags)));
    } else {
      call.setResult(toMatlabStringCell(session.moduleListNodes(handle, path, flags)));
    }
    return;
  }
  const uint32_t flags = optionalFlags(call, 2, 0);
  const std::string path = toPath(call.argument(1));
  if (json) {
    call.setResult(toMatlabString(session.listNodesJson(path, flags)));
  } else {
    call.setResult(toMatlabStringCell(session.listNodes(path, flags)));
  }
}

void get(ApiSession& session, const MexCall& call) {
  if (isModuleHandle(call.argument(1))) {
    requireThreeArguments(call);
    const uint64_t handle = toHandle(call.argument(1));
    const std::string path = toPath(call.argument(2));
    call.setResult(nodeMapToMatlab(session.moduleGet(handle, path)));
    return;
  }
  const uint32_t flags = call.nrhs > 2 && toUint32(call.argument(2)) == 0 ? 0 : 8;
  const std::string path = toPath(call.argument(1));
  call.setResult(nodeListToMatlab(session.get(path, flags)));
}

// The module form of a command taking a handle and a path.
struct HandleAndPath {
  uint64_t handle;
  std::string path;
};

HandleAndPath handleAndPath(const MexCall& call) {
  requireThreeArguments(call);
  const uint64_t handle = toHandle(call.argument(1));
  return HandleAndPath{handle, toPath(call.argument(2))};
}

// --- The commands --------------------------------------------------------------------------------

void runConnected(ApiSession& session, Command command, const MexCall& call) {
  switch (command) {
    case Command::logOff:
      session.logOff();
      return;
    case Command::getConnectionAPILevel:
      call.setResult(toMatlabUint64(static_cast<uint64_t>(session.getConnectionApiLevel())));
      return;
    case Command::update:
      session.updateDevices();
      return;
    case Command::flush:
      session.flush();
      return;
    case Command::sync:
      session.sync();
      return;
    case Command::version:
      call.setResult(toMatlabString(ApiSession::version()));
      return;
    case Command::commitHash:
      call.setResult(toMatlabString(ApiSession::commitHash()));
      return;
    case Command::revision:
      call.setResult(toMatlabInt64(ApiSession::revision()));
      return;
    default:
      call.setResult(toMatlabUint64(createModule(session, command, call)));
      return;
  }
}

void runWithArgument(ApiSession& session, Command command, const MexCall& call) {
  const mxArray* first = call.argument(1);
  switch (command) {
    case Command::setDebugLevel:
      ApiSession::setDebugLevel(static_cast<int32_t>(toInt(first)));
      return;
    case Command::writeDebugLog: {
      requireThreeArguments(call);
      const auto severity = static_cast<int32_t>(toInt(first));
      ApiSession::writeDebugLog(severity, toString(call.argument(2)));
      return;
    }
    case Command::pollEvent: {
      const uint32_t timeout = toUint32(first);
      std::unique_ptr<QvNode> node = session.pollEvent(timeout);
      call.setResult(node ? MatlabVisitor(*node).result() : createNumeric(0, 0, mxDOUBLE_CLASS));
      return;
    }
    case Command::execute:
      session.moduleExecute(toHandle(first));
      return;
    case Command::trigger:
      session.moduleTrigger(toHandle(first));
      return;
    case Command::finish:
      session.moduleFinish(toHandle(first));
      return;
    case Command::progress:
      call.setResult(toMatlabDouble(session.moduleProgress(toHandle(first))));
      return;
    case Command::read: {
      const uint64_t handle = toHandle(first);
      CoreNodeTree result;
      session.moduleRead(handle, result);
      call.setResult(nodeMapToMatlab(result));
      return;
    }
    case Command::finished:
      call.setResult(toMatlabLogical(session.moduleFinished(toHandle(first))));
      return;
    case Command::clear:
      session.moduleClear(toHandle(first));
      return;
    case Command::listNodes:
      listNodes(session, call, false);
      return;
    case Command::listNodesJSON:
      listNodes(session, call, true);
      return;
    case Command::help:
      if (isModuleHandle(first)) {
        const uint64_t handle = toHandle(first);
        const std::string path = call.nrhs > 2 ? toPath(call.argument(2)) : std::string("*");
        printText(session.moduleHelp(handle, path));
      } else {
        printText(session.help(toPath(first)));
      }
      return;
    case Command::getTimeBase:
      call.setResult(toMatlabDouble(session.getTimeBase(toPath(first))));
      return;
    case Command::getSample:
      call.setResult(toMatlab(CoreDemodSample(session.getSample(toPath(first)))));
      return;
    case Command::getDIO:
      call.setResult(toMatlab(CoreDioSample(session.getDIO(toPath(first)))));
      return;
    case Command::getAuxInSample:
      call.setResult(toMatlab(CoreAuxInSample(session.getAuxInSample(toPath(first)))));
      return;
    case Command::getDouble:
      if (isModuleHandle(first)) {
        const HandleAndPath target = handleAndPath(call);
        call.setResult(toMatlabDouble(session.moduleGetDouble(target.handle, target.path)));
      } else {
        call.setResult(toMatlabDouble(session.getDouble(toPath(first))));
      }
      return;
    case Command::getComplex:
      // The session has no complex module parameter to read.
      if (!isModuleHandle(first)) {
        const std::complex<double> value = session.getComplex(toPath(first));
        call.setResult(toMatlabComplex(value.real(), value.imag()));
      }
      return;
    case Command::getInt:
      if (isModuleHandle(first)) {
        const HandleAndPath target = handleAndPath(call);
        call.setResult(toMatlabInt64(session.moduleGetInt(target.handle, target.path)));
      } else {
        call.setResult(toMatlabInt64(session.getInt(toPath(first))));
      }
      return;
    case Command::echoDevice:
      session.echoDevice(toPath(first));
      return;
    case Command::getByte: {
      const std::vector<uint8_t> bytes = session.getByte(toPath(first));
      call.setResult(toMatlabString(std::string(bytes.begin(), bytes.end())));
      return;
    }
    case Command::getString:
      if (isModuleHandle(first)) {
        const HandleAndPath target = handleAndPath(call);
        call.setResult(toMatlabString(session.moduleGetString(target.handle, target.path)));
      } else {
        call.setResult(toMatlabString(session.getString(toPath(first))));
      }
      return;
    case Command::setDouble: {
      requireThreeArguments(call);
      const std::string path = toPath(first);
      session.setDouble(path, toDouble(call.argument(2)));
      return;
    }
    case Command::syncSetDouble: {
      requireThreeArguments(call);
      const std::string path = toPath(first);
      call.setResult(toMatlabDouble(session.syncSetDouble(path, toDouble(call.argument(2)))));
      return;
    }
    case Command::setComplex: {
      requireThreeArguments(call);
      const std::string path = toPath(first);
      const std::complex<double> value = toComplex(call.argument(2));
      session.setComplex(path, value.real(), value.imag());
      return;
    }
    case Command::setInt: {
      requireThreeArguments(call);
      const std::string path = toPath(first);
      session.setInt(path, toInt(call.argument(2)));
      return;
    }
    case Command::syncSetInt: {
      requireThreeArguments(call);
      const std::string path = toPath(first);
      call.setResult(toMatlabInt64(session.syncSetInt(path, toInt(call.argument(2)))));
      return;
    }
    case Command::setByte: {
      requireThreeArguments(call);
      const MatlabBytes bytes = toByte(call.argument(2));
      const std::string path = toPath(first);
      session.setByte(path, std::vector<uint8_t>(bytes.data, bytes.data + bytes.count));
      return;
    }
    case Command::setString:
    case Command::syncSetString:
    case Command::asyncSetString: {
      requireThreeArguments(call);
      const std::string value = toString(call.argument(2));
      const std::string path = toPath(first);
      if (command == Command::setString) {
        session.setString(path, value);
      } else if (command == Command::syncSetString) {
        session.syncSetString(path, value);
      } else {
        session.asyncSetString(path, value);
      }
      return;
    }
    case Command::setVector: {
      requireThreeArguments(call);
      const MatlabVector vector = matlabToQVVector(call.argument(2));
      const std::string path = toPath(first);
      session.setVector(path, vector.data, vector.elementType, vector.count);
      return;
    }
    case Command::subscribe:
      if (isModuleHandle(first)) {
        const HandleAndPath target = handleAndPath(call);
        session.moduleSubscribe(target.handle, target.path);
      } else {
        session.subscribe(toPath(first));
      }
      return;
    case Command::unsubscribe:
      if (isModuleHandle(first)) {
        const HandleAndPath target = handleAndPath(call);
        session.moduleUnsubscribe(target.handle, target.path);
      } else {
        session.unsubscribe(toPath(first));
      }
      return;
    case Command::save: {
      const HandleAndPath target = handleAndPath(call);
      session.moduleSave(target.handle, target.path);
      return;
    }
    case Command::getAsEvent:
      session.getAsEvent(toPath(first));
      return;
    case Command::get:
      get(session, call);
      return;
    case Command::set:
      if (call.nrhs == 4) {
        moduleSet(session, call);
      } else if (call.nrhs == 2) {
        cellSet(session, first);
      } else {
        fail("Illegal number of arguments.");
      }
      return;
    case Command::connectDevice: {
      requireThreeArguments(call);
      const std::string device = toString(first);
      const std::string deviceInterface = toString(call.argument(2));
      const std::string parameters = call.nrhs > 3 ? toString(call.argument(3)) : std::string();
      session.connectDevice(device, deviceInterface, parameters);
      return;
    }
    case Command::disconnectDevice:
      session.disconnectDevice(toString(first));
      return;
    case Command::poll: {
      requireThreeArguments(call);
      const double duration = toDouble(first);
      const uint32_t timeout = toUint32(call.argument(2));
      const uint32_t flags = optionalFlags(call, 3, 0);
      call.setResult(nodeMapToMatlab(session.poll(duration, timeout, flags)));
      return;
    }
    case Command::logOn: {
      requireThreeArguments(call);
      const uint32_t flags = toUint32(first);
      const std::string fileName = toString(call.argument(2));
      const uint32_t style = optionalFlags(call, 3, 1);
      session.logOn(flags, fileName, static_cast<int32_t>(style));
      return;
    }
    case Command::programRT: {
      requireThreeArguments(call);
      const std::string device = toString(first);
      session.programRt(device, toString(call.argument(2)));
      return;
    }
    case Command::UINT32toFLOAT:
      call.setResult(toMatlabDouble(static_cast<double>(std::bit_cast<float>(toUint32(first)))));
      return;
    case Command::FLOATtoUINT32:
      call.setResult(toMatlabUint32(std::bit_cast<uint32_t>(static_cast<float>(toDouble(first)))));
      return;
    default:
      return;
  }
}

}  // namespace

void runSessionCommand(ApiSession& session, Command command, const MexCall& call) {
  const CommandGate gate = commandTable()[static_cast<size_t>(command)].gate;
  if (gate == CommandGate::connection) {
    runConnected(session, command, call);
  } else {
    runWithArgument(session, command, call);
  }
}

}  // namespace quvane::detail
