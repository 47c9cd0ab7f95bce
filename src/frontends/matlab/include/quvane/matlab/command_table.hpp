#pragma once

// The qvDAQ commands in the order their names are matched, with the gate each one passes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quvane {

enum class Command : uint8_t {
  // Without a connection.
  connected, discoveryFindAll, discoveryFind, discoveryGet, connect,
  // Connected, no argument needed.
  logOff, getConnectionAPILevel, update, flush, sync, version, commitHash, revision,
  // Module creation.
  record, sweep, zoomFFT, pidAdvisor, awgModule, impedanceModule, multiDeviceSyncModule, scopeModule,
  deviceSettings, dataAcquisitionModule, precompensationAdvisor, quantumAnalyzerModule,
  // Connected, at least one argument.
  setDebugLevel, writeDebugLog, pollEvent,
  execute, trigger, finish, progress, read, finished, clear,
  listNodes, listNodesJSON, help, getTimeBase, getSample, getDIO, getAuxInSample, getDouble, getComplex, getInt,
  echoDevice, getByte, getString, setDouble, syncSetDouble, setComplex, setInt, syncSetInt, setByte, setString,
  syncSetString, asyncSetString, setVector, subscribe, unsubscribe, save, getAsEvent, get, set, connectDevice,
  disconnectDevice, poll, logOn, programRT, UINT32toFLOAT, FLOATtoUINT32,
};

inline constexpr size_t kCommandCount = 71;

enum class CommandGate : uint8_t {
  /// Runs without a connection.
  none,
  /// Needs the connection.
  connection,
  /// Needs the connection and at least one argument.
  connectionAndArgument,
};

struct CommandInfo {
  std::string_view name;
  Command command;
  CommandGate gate;
};

/// Every command in matching order.
const std::array<CommandInfo, kCommandCount>& commandTable() noexcept;
/// The command of an exact, case-sensitive name.
std::optional<CommandInfo> findCommand(std::string_view name) noexcept;

}  // namespace quvane
