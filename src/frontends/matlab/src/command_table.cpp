#include "quvane/matlab/command_table.hpp"

namespace quvane {
namespace {

constexpr CommandGate kNone = CommandGate::none;
constexpr CommandGate kConnected = CommandGate::connection;
constexpr CommandGate kArgument = CommandGate::connectionAndArgument;

constexpr std::array<CommandInfo, kCommandCount> kCommands{{
    {"connected", Command::connected, kNone},
    {"discoveryFindAll", Command::discoveryFindAll, kNone},
    {"discoveryFind", Command::discoveryFind, kNone},
    {"discoveryGet", Command::discoveryGet, kNone},
    {"connect", Command::connect, kNone},
    {"logOff", Command::logOff, kConnected},
    {"getConnectionAPILevel", Command::getConnectionAPILevel, kConnected},
    {"update", Command::update, kConnected},
    {"flush", Command::flush, kConnected},
    {"sync", Command::sync, kConnected},
    {"version", Command::version, kConnected},
    {"commitHash", Command::commitHash, kConnected},
    {"revision", Command::revision, kConnected},
    {"record", Command::record, kConnected},
    {"sweep", Command::sweep, kConnected},
    {"zoomFFT", Command::zoomFFT, kConnected},
    {"pidAdvisor", Command::pidAdvisor, kConnected},
    {"awgModule", Command::awgModule, kConnected},
    {"impedanceModule", Command::impedanceModule, kConnected},
    {"multiDeviceSyncModule", Command::multiDeviceSyncModule, kConnected},
    {"scopeModule", Command::scopeModule, kConnected},
    {"deviceSettings", Command::deviceSettings, kConnected},
    {"dataAcquisitionModule", Command::dataAcquisitionModule, kConnected},
    {"precompensationAdvisor", Command::precompensationAdvisor, kConnected},
    {"quantumAnalyzerModule", Command::quantumAnalyzerModule, kConnected},
    {"setDebugLevel", Command::setDebugLevel, kArgument},
    {"writeDebugLog", Command::writeDebugLog, kArgument},
    {"pollEvent", Command::pollEvent, kArgument},
    {"execute", Command::execute, kArgument},
    {"trigger", Command::trigger, kArgument},
    {"finish", Command::finish, kArgument},
    {"progress", Command::progress, kArgument},
    {"read", Command::read, kArgument},
    {"finished", Command::finished, kArgument},
    {"clear", Command::clear, kArgument},
    {"listNodes", Command::listNodes, kArgument},
    {"listNodesJSON", Command::listNodesJSON, kArgument},
    {"help", Command::help, kArgument},
    {"getTimeBase", Command::getTimeBase, kArgument},
    {"getSample", Command::getSample, kArgument},
    {"getDIO", Command::getDIO, kArgument},
    {"getAuxInSample", Command::getAuxInSample, kArgument},
    {"getDouble", Command::getDouble, kArgument},
    {"getComplex", Command::getComplex, kArgument},
    {"getInt", Command::getInt, kArgument},
    {"echoDevice", Command::echoDevice, kArgument},
    {"getByte", Command::getByte, kArgument},
    {"getString", Command::getString, kArgument},
    {"setDouble", Command::setDouble, kArgument},
    {"syncSetDouble", Command::syncSetDouble, kArgument},
    {"setComplex", Command::setComplex, kArgument},
    {"setInt", Command::setInt, kArgument},
    {"syncSetInt", Command::syncSetInt, kArgument},
    {"setByte", Command::setByte, kArgument},
    {"setString", Command::setString, kArgument},
    {"syncSetString", Command::syncSetString, kArgument},
    {"asyncSetString", Command::asyncSetString, kArgument},
    {"setVector", Command::setVector, kArgument},
    {"subscribe", Command::subscribe, kArgument},
    {"unsubscribe", Command::unsubscribe, kArgument},
    {"save", Command::save, kArgument},
    {"getAsEvent", Command::getAsEvent, kArgument},
    {"get", Command::get, kArgument},
    {"set", Command::set, kArgument},
    {"connectDevice", Command::connectDevice, kArgument},
    {"disconnectDevice", Command::disconnectDevice, kArgument},
    {"poll", Command::poll, kArgument},
    {"logOn", Command::logOn, kArgument},
    {"programRT", Command::programRT, kArgument},
    {"UINT32toFLOAT", Command::UINT32toFLOAT, kArgument},
    {"FLOATtoUINT32", Command::FLOATtoUINT32, kArgument},
}};

constexpr bool tableFollowsEnum() {
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<size_t>(kCommands[i].command) != i) {
      return false;
    }
  }
  return true;
}
static_assert(tableFollowsEnum(), "the command table lists the commands in their matching order");

}  // namespace

const std::array<CommandInfo, kCommandCount>& commandTable() noexcept {
  return kCommands;
}

std::optional<CommandInfo> findCommand(std::string_view name) noexcept {
  for (const CommandInfo& info : kCommands) {
    if (info.name == name) {
      return info;
    }
  }
  return std::nullopt;
}

}  // namespace quvane
