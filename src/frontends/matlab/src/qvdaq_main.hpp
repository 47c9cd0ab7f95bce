#pragma once

// The qvDAQ dispatcher and what its commands share: the process state, one call as a command sees
// it, and the table of commands.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mex.h"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane {

class ApiSession;
class ModuleMaker;
class CoreDefaultDeviceConnectivity;

/// The dispatcher behind mexFunction: runs one qvDAQ statement and reports its failure to MATLAB.
void qvDAQMain(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/// Registered with mexAtExit: ends the session (stopping and joining every thread it runs) and the
/// discovery object before the module is unloaded.
void onMatlabExit();

namespace detail {

/// This front end's name in its log files; the session takes it from here.
inline constexpr const char* kLogPrefix = "qvDAQ";

/// How this build of qvDAQ makes modules: the module factory's maker in the product; a test build
/// links its own definition.
const ModuleMaker& frontEndModuleMaker();

/// What lives as long as the module stays loaded.
struct FrontEndState {
  FrontEndState();
  ~FrontEndState();

  /// Whether the session is connected now. A connection that was lost (the server went away, or the
  /// session dropped it after a failure) ends the connected state, so that "connect" connects again.
  bool isConnected();

  std::unique_ptr<ApiSession> apiSession;
  std::unique_ptr<CoreDefaultDeviceConnectivity> deviceConnectivity;
  bool connected = false;
  /// The session was connected and lost its connection: its modules and what it received are
  /// still there, until the next "connect" replaces it.
  bool connectionLost = false;
  bool atExitRegistered = false;
  std::string version;
  /// The server of the connected session, as "connect" was given it (also after its loss).
  std::string host;
  uint16_t port = 0;
};

/// One qvDAQ call: input 0 is the command name, argument i is input i.
struct MexCall {
  int nlhs;
  mxArray** plhs;
  int nrhs;
  const mxArray** prhs;
  FrontEndState& state;

  const mxArray* argument(int i) const { return prhs[i]; }
  void setResult(MxArrayPtr value) const { plhs[0] = value.release(); }
  /// The connected session; the connection gate has been passed.
  ApiSession& session() const { return *state.apiSession; }
};

using CommandHandler = void (*)(const MexCall& call);

/// Where a command stands in the order of the checks every call passes.
enum class CommandGate : uint8_t {
  /// Runs without a connection.
  none,
  /// Needs the connection.
  connection,
  /// Needs the connection and at least one argument.
  connectionAndArgument,
};

/// With fewer than two arguments the form fails with "At least three arguments are needed."
inline constexpr bool kTwoArguments = true;

/// What a form does once the session has lost its connection.
enum class AfterLoss : uint8_t {
  /// Needs the server: fails saying that the connection was lost.
  refused,
  /// Works on what the session and its modules hold.
  works,
  /// Hands out what arrived before the loss; once nothing is left, fails saying that the
  /// connection was lost.
  whileDataWaits,
  /// Sets the settings of module saving ("save/..."), which the module applies itself once its
  /// thread has ended; every other set fails saying that the connection was lost.
  saveSettings,
};

/// A form that takes any number of arguments after the command name (the module creations, which
/// warn of those they ignore).
inline constexpr uint8_t kAnyArguments = 255;

/// One form of a command: its handler, whether it needs two arguments, whether it works after the
/// connection was lost, and the most arguments it takes after the command name (more are refused).
struct CommandForm {
  CommandHandler run = nullptr;
  bool needsTwoArguments = false;
  AfterLoss afterLoss = AfterLoss::refused;
  uint8_t mostArguments = 0;
};

struct CommandSpec {
  std::string_view name;
  CommandGate gate;
  /// The node form, or the command's only form.
  CommandForm form;
  /// The module form, taken when argument 1 is of class uint64; none for commands without one.
  CommandForm moduleForm = {};
};

/// The command of an exact, case-sensitive name in matching order; null when no command has it.
const CommandSpec* findCommand(std::string_view name) noexcept;

/// Raises a failure of the front end under its identifier (one of those in mex_failure.hpp).
[[noreturn]] void fail(const char* identifier, const std::string& message);

}  // namespace detail
}  // namespace quvane
