// The qvDAQ dispatcher: process state, the checks every call passes, the commands in their
// matching order and the translation of failures into MATLAB errors.

#include "qvdaq_main.hpp"

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/matlab/argument_conversion.hpp"
#include "quvane/matlab/command_table.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/session/api_client_kind.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane {

namespace {

// Ends everything of this module that could outlive it: the session with every thread it runs, the
// discovery object, and the log's sinks and attributes. The logging library stays loaded after the
// module is unloaded, and its sinks and attributes run code of this module when they are destroyed.
void releaseModuleResources(std::unique_ptr<ApiSession>& session,
                            std::unique_ptr<CoreDefaultDeviceConnectivity>& discovery) noexcept {
  try {
    session.reset();
  } catch (...) {
  }
  try {
    discovery.reset();
  } catch (...) {
  }
  try {
    logging::shutdownLogging();
    const auto core = boost::log::core::get();
    core->set_global_attributes(boost::log::attribute_set());
    core->set_thread_attributes(boost::log::attribute_set());
  } catch (...) {
  }
}

struct FrontEndState {
  std::unique_ptr<ApiSession> apiSession;
  std::unique_ptr<CoreDefaultDeviceConnectivity> deviceConnectivity;
  bool connected = false;
  bool atExitRegistered = false;
  std::string version = revisionString();

  ~FrontEndState() { releaseModuleResources(apiSession, deviceConnectivity); }
};

// Lives as long as the module is loaded; unloading destroys both owners, whatever the exit handler
// has already done.
FrontEndState frontEnd;

using detail::MexCall;

[[noreturn]] void fail(const std::string& message) {
  QV_THROW(QVException(message));
}

void requireTwoInputs(const MexCall& call) {
  if (call.nrhs != 2) {
    fail("Two input arguments needed.");
  }
}

// --- Commands without a connection ---------------------------------------------------------------

void connectCommand(const MexCall& call) {
  if (frontEnd.connected) {
    return;
  }
  std::string host = "127.0.0.1";
  uint16_t port = 8005;
  int32_t apiLevel = 1;
  if (call.nrhs >= 2) {
    host = toString(call.argument(1));
  }
  if (call.nrhs >= 3) {
    port = static_cast<uint16_t>(static_cast<uint32_t>(truncateToInt64(toDouble(call.argument(2)))));
  }
  if (call.nrhs >= 4) {
    apiLevel = static_cast<int32_t>(toInt(call.argument(3)));
  }
  mexPrintf("qvDAQ version %s accessing server %s %u.\n", frontEnd.version.c_str(), host.c_str(),
            static_cast<unsigned>(port));
  setApiClientKindOnce(kApiClientKindMatlab);
  std::unique_ptr<ApiSession> previous = std::exchange(frontEnd.apiSession, std::make_unique<ApiSession>());
  previous.reset();
  frontEnd.apiSession->connect(host, port, static_cast<QVAPIVersion_enum>(apiLevel), std::string());
  platformPreConnectHook();
  try {
    threading::setPriorityOfCurrentThread(2);
  } catch (const QVException&) {
    mexPrintf("%s", "Warning: Failed to increase thread priority of qvDAQ.\n");
  }
  frontEnd.connected = true;
}

void runUnconnected(Command command, const MexCall& call) {
  CoreDefaultDeviceConnectivity& discovery = *frontEnd.deviceConnectivity;
  switch (command) {
    case Command::connected:
      call.setResult(toMatlabLogical(frontEnd.connected));
      return;
    case Command::discoveryFindAll:
      call.setResult(toMatlabStringCell(discovery.findAll()));
      return;
    case Command::discoveryFind: {
      requireTwoInputs(call);
      const std::string address = toString(call.argument(1));
      call.setResult(toMatlabString(discovery.find(address)));
      return;
    }
    case Command::discoveryGet: {
      requireTwoInputs(call);
      const std::string id = toString(call.argument(1));
      call.setResult(toMatlab(discovery.get(id)));
      return;
    }
    case Command::connect:
      connectCommand(call);
      return;
    default:
      return;
  }
}

}  // namespace

namespace detail {

void requireThreeArguments(const MexCall& call) {
  if (call.nrhs < 3) {
    fail("At least three arguments are needed.");
  }
}

bool isModuleHandle(const mxArray* array) {
  return mxGetClassID(array) == mxUINT64_CLASS;
}

// The commands after the connection gate (session_commands.cpp).
void runSessionCommand(ApiSession& session, Command command, const MexCall& call);

}  // namespace detail

namespace {

void dispatch(const MexCall& call) {
  if (!frontEnd.atExitRegistered) {
    mexAtExit(onMatlabExit);
    frontEnd.atExitRegistered = true;
  }
  if (!frontEnd.deviceConnectivity) {
    frontEnd.deviceConnectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  }
  if (call.nrhs < 1) {
    fail("At least one argument is needed.");
  }
  if (call.nlhs > 1) {
    fail("At maximum one argument is returned.");
  }
  const mxArray* name = call.argument(0);
  if (!mxIsChar(name) || mxGetM(name) != 1) {
    fail("First argument has to be a string.");
  }
  const std::string commandName = toString(name);
  const std::optional<CommandInfo> info = findCommand(commandName);
  if (info && info->gate == CommandGate::none) {
    runUnconnected(info->command, call);
    return;
  }
  if (!frontEnd.connected) {
    fail("Server not connected. Use 'qvDAQ('''connect''', ...) first.");
  }
  if ((!info || info->gate == CommandGate::connectionAndArgument) && call.nrhs < 2) {
    fail("At least two arguments are needed.");
  }
  if (!info) {
    fail("Unknown command '" + commandName + "'.");
  }
  detail::runSessionCommand(*frontEnd.apiSession, info->command, call);
}

}  // namespace

void qvDAQMain(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // MATLAB's error functions do not return (Octave's throw): they are called only after every
  // object of the failed command is gone and no try block is active.
  enum class Failure { none, withIdentifier, plain };
  Failure failure = Failure::none;
  std::string identifier;
  std::string message;
  try {
    dispatch(MexCall{nlhs, plhs, nrhs, prhs});
  } catch (const QVAPIException& e) {
    failure = Failure::withIdentifier;
    identifier = "qvAPI:error_" + std::to_string(e.code());
    message = e.what();
  } catch (const std::exception& e) {
    failure = Failure::plain;
    message = e.what();
  } catch (...) {
    failure = Failure::plain;
    message = "Unhandled error occured in qvDAQ.\n";
  }
  switch (failure) {
    case Failure::none:
      return;
    case Failure::withIdentifier:
      mexErrMsgIdAndTxt(identifier.c_str(), "%s", message.c_str());
      return;
    case Failure::plain:
      mexErrMsgTxt(message.c_str());
      return;
  }
}

void onMatlabExit() {
  // The session's destruction stops and joins its module threads and closes its connection; it
  // logs its own failures. Nothing may run code of this module once MATLAB unloads it.
  std::unique_ptr<ApiSession> session = std::move(frontEnd.apiSession);
  std::unique_ptr<CoreDefaultDeviceConnectivity> discovery = std::move(frontEnd.deviceConnectivity);
  releaseModuleResources(session, discovery);
  frontEnd.connected = false;
  mexPrintf("%s", "qvDAQ: AtExit called\n");
}

}  // namespace quvane
