// The qvDAQ dispatcher: process state, the checks every call passes before the command table picks
// the command and its form, and the translation of failures into MATLAB errors.

#include "qvdaq_main.hpp"

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/core.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quvane/api_session/api_session.hpp"
#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/matlab/argument_conversion.hpp"
#include "quvane/matlab/host_interrupt.hpp"
#include "quvane/matlab/mex_failure.hpp"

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

}  // namespace

namespace detail {

FrontEndState::FrontEndState() : version(revisionString()) {
  // The log core is made first, so that the process's exit destroys it after this state, whose
  // destructor still shuts the log down through it. Made later (by the first record of a poll),
  // it was gone by then, and Octave crashed as it quit.
  boost::log::core::get();
}

FrontEndState::~FrontEndState() { releaseModuleResources(apiSession, deviceConnectivity); }

bool FrontEndState::isConnected() {
  if (connected && !(apiSession && apiSession->isConnected())) {
    connected = false;
    connectionLost = apiSession != nullptr;
  }
  return connected;
}

void fail(const char* identifier, const std::string& message) {
  QV_THROW(FrontEndError(identifier, message));
}

}  // namespace detail

namespace {

using detail::CommandGate;
using detail::fail;

// Lives as long as the module is loaded; unloading destroys both owners, whatever the exit handler
// has already done.
detail::FrontEndState frontEnd;

bool isModuleHandle(const mxArray* array) {
  return mxGetClassID(array) == mxUINT64_CLASS;
}

// A module form whose handle no module of the session has.
bool isUnknownHandle(const detail::MexCall& call) {
  if (call.nrhs < 2 || !isModuleHandle(call.argument(1)) || mxGetNumberOfElements(call.argument(1)) != 1) {
    return false;
  }
  return call.state.apiSession != nullptr && !call.state.apiSession->hasModule(toHandle(call.argument(1)));
}

// Said the same way as the failure of the call that met the loss, so that MATLAB code tells both
// apart from other failures by the identifier.
[[noreturn]] void failLostConnection() {
  QV_THROW(ApiConnectionException("The connection to the data server at " + frontEnd.host + ":" +
                                  std::to_string(frontEnd.port) +
                                  " was lost. Use qvDAQ('connect', ...) to connect again."));
}

// The arguments whose meaning their place alone does not tell a reader of the message.
std::string argumentName(const std::string& command, int argument) {
  static constexpr std::string_view kConnect[] = {"", "host", "port", "API level"};
  if (command == "connect" && argument < 4) return std::string(kConnect[argument]);
  return "";
}

std::string unknownCommandText(const std::string& name) {
  std::string text = "Unknown command '" + name + "'.";
  // Users of other clients look for a disconnect; here the session ends with the module.
  if (name == "disconnect") {
    text += " qvDAQ has no disconnect: 'clear qvDAQ' ends the session and its modules.";
  }
  return text;
}

// A conversion that refused a named argument says which one.
[[noreturn]] void failArgument(const detail::MexCall& call, const std::string& command,
                               const detail::FrontEndError& e) {
  for (int i = 1; i < call.nrhs; ++i) {
    const std::string name = argumentName(command, i);
    if (call.argument(i) == e.argument() && !name.empty()) {
      std::string text = e.what();
      if (!text.empty() && text.back() == '.') text.pop_back();
      QV_THROW(detail::FrontEndError(e.identifier(), text + ": the " + name + " (argument " + std::to_string(i + 1) +
                                                         " of qvDAQ('" + command + "', ...))."));
    }
  }
  throw e;
}

bool isSaveSetting(const detail::MexCall& call) {
  if (call.nrhs != 4 || !mxIsChar(call.argument(2)) || mxGetM(call.argument(2)) != 1) return false;
  std::string path = toString(call.argument(2));
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Also under the module's name, as in "dataAcquisitionModule/save/directory".
  return path.starts_with("save/") || path.find("/save/") != std::string::npos;
}

bool worksAfterLoss(const detail::CommandForm& form, const detail::MexCall& call) {
  switch (form.afterLoss) {
    case detail::AfterLoss::works:
    case detail::AfterLoss::whileDataWaits:
      return true;
    case detail::AfterLoss::saveSettings:
      return isSaveSetting(call);
    case detail::AfterLoss::refused:
      break;
  }
  return false;
}

void dispatch(const detail::MexCall& call) {
  if (!frontEnd.atExitRegistered) {
    mexAtExit(onMatlabExit);
    frontEnd.atExitRegistered = true;
  }
  if (!frontEnd.deviceConnectivity) {
    frontEnd.deviceConnectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  }
  if (call.nrhs < 1) {
    fail(detail::kArgumentCount, "At least one argument is needed.");
  }
  if (call.nlhs > 1) {
    fail(detail::kArgumentCount, "At maximum one argument is returned.");
  }
  const mxArray* name = call.argument(0);
  if (!mxIsChar(name) || mxGetM(name) != 1) {
    fail(detail::kBadArgument, "First argument has to be a string.");
  }
  const std::string commandName = toString(name);
  const detail::CommandSpec* command = detail::findCommand(commandName);
  bool lost = false;
  if (command == nullptr || command->gate != CommandGate::none) {
    if (!frontEnd.isConnected()) {
      if (!frontEnd.connectionLost) {
        // Under the connection code's identifier, like the lost connection, so that MATLAB code can
        // tell "connect first" from other failures.
        QV_THROW(
            QVAPIException("Server not connected. Use 'qvDAQ('''connect''', ...) first.", QV_ERROR_CONNECTION));
      }
      lost = true;
    }
    // A misspelt command is named as such, however many arguments came with it.
    if (command == nullptr) {
      fail(detail::kUnknownCommand, unknownCommandText(commandName));
    }
    if (command->gate == CommandGate::connectionAndArgument && call.nrhs < 2) {
      if (commandName == "help") {
        fail(detail::kArgumentCount, "At least two arguments are needed. qvDAQ('help', path) prints the help of the nodes below "
             "path; help qvDAQ lists the commands.");
      }
      fail(detail::kArgumentCount, "At least two arguments are needed.");
    }
  }
  const bool moduleForm = command->moduleForm.run != nullptr && isModuleHandle(call.argument(1));
  const detail::CommandForm& form = moduleForm ? command->moduleForm : command->form;
  if (form.needsTwoArguments && call.nrhs < 3) {
    fail(detail::kArgumentCount, "At least three arguments are needed.");
  }
  // An argument the command does not read would be dropped without a word.
  if (form.mostArguments != detail::kAnyArguments && call.nrhs - 1 > form.mostArguments) {
    fail(detail::kArgumentCount, "Too many arguments: qvDAQ('" + commandName + "', ...) takes at most " +
                                     std::to_string(form.mostArguments) + " after the command name, " +
                                     std::to_string(call.nrhs - 1) + " were given.");
  }
  if (lost && !worksAfterLoss(form, call)) {
    failLostConnection();
  }
  try {
    form.run(call);
  } catch (const detail::FrontEndError& e) {
    if (e.argument() != nullptr) failArgument(call, commandName, e);
    throw;
  } catch (const QVAPIException& e) {
    // Nothing from before the loss is left: said as the loss, as the refused commands say it.
    if (lost && form.afterLoss == detail::AfterLoss::whileDataWaits && e.code() == QV_ERROR_CONNECTION) {
      failLostConnection();
    }
    throw;
  } catch (const QVException& e) {
    // The session says so in its words; the identifier tells the cause.
    if (isUnknownHandle(call)) QV_THROW(detail::FrontEndError(detail::kUnknownHandle, e.what()));
    throw;
  }
}

}  // namespace

void qvDAQMain(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // MATLAB's error functions do not return (Octave's throw): they are called only after every
  // object of the failed command is gone and no try block is active.
  std::optional<detail::MexFailure> failure;
  {
    const utils::interruption::ProbeScope probe(detail::hostInterruptRequested);
    try {
      dispatch(detail::MexCall{nlhs, plhs, nrhs, prhs, frontEnd});
    } catch (...) {
      failure = detail::mexFailureOf(std::current_exception());
    }
  }
  // The user's stop request ends the statement as the host ends its own, whatever the wait it
  // met made of it.
  if (const std::exception_ptr interrupt = detail::takeHostInterrupt()) {
    std::rethrow_exception(interrupt);
  }
  if (!failure) {
    return;
  }
  if (failure->identifier.empty()) {
    mexErrMsgTxt(failure->message.c_str());
  } else {
    mexErrMsgIdAndTxt(failure->identifier.c_str(), "%s", failure->message.c_str());
  }
}

void onMatlabExit() {
  // Runs at every exit of the host and every "clear qvDAQ": a note for the log, not for the user,
  // written before the logging goes down with the module's resources.
  QV_LOG(debug) << "qvDAQ: AtExit called";
  // The session's destruction stops and joins its module threads and closes its connection; it
  // logs its own failures. Nothing may run code of this module once MATLAB unloads it.
  std::unique_ptr<ApiSession> session = std::move(frontEnd.apiSession);
  std::unique_ptr<CoreDefaultDeviceConnectivity> discovery = std::move(frontEnd.deviceConnectivity);
  releaseModuleResources(session, discovery);
  frontEnd.connected = false;
  frontEnd.connectionLost = false;
}

}  // namespace quvane
