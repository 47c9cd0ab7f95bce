#include "scripted_sequence.hpp"

#include <complex>

#include "quvane/command_log/api_command_info.hpp"
#include "quvane/command_log/api_command_log_file_stream.hpp"

namespace quvane::test {

void writeScriptedLog(const std::string& fileName, int format) {
  ApiCommandLogFileStream log;
  // The front end connects before it can switch logging on.
  log.record(ConnectServerInfo("127.0.0.1", 8004, 6));
  log.enableLogging(allApiCommands, fileName);
  log.setFormat(format);

  using Text = GenericApiCommandInfo<std::string>;
  using Flags = GenericApiCommandInfo<unsigned int>;
  using Double = GenericApiCommandInfo<double>;
  using Int = GenericApiCommandInfo<long long>;
  using Basic = BasicApiCommandInfo;

  log.record(Double(ApiCommand::setDouble, "/dev1234/sigouts/0/amplitudes/3", 0.5));
  log.record(Int(ApiCommand::setInt, "/dev1234/demods/0/enable", 1));
  log.record(Text(ApiCommand::setString, "/dev1234/system/description", trickyValue));
  log.record(Text(ApiCommand::setByte, "/dev1234/raw/debug/command", "C:\\data\\run 1"));
  log.record(Double(ApiCommand::syncSetDouble, "/dev1234/oscs/0/freq", 1500000.5));
  log.record(Int(ApiCommand::syncSetInt, "/dev1234/sigouts/0/on", -5));
  log.record(Text(ApiCommand::syncSetString, "/dev1234/system/owner", "lab"));
  log.record(Basic(ApiCommand::getDouble, std::string("/dev1234/demods/0/rate")));
  log.record(Basic(ApiCommand::getInt, std::string("/dev1234/demods/0/order")));
  log.record(Basic(ApiCommand::getByte, std::string("/dev1234/raw/debug/command")));
  log.record(Basic(ApiCommand::getString, std::string("/dev1234/features/devtype")));
  log.record(Basic(ApiCommand::getSample, std::string("/dev1234/demods/0/sample")));
  log.record(Basic(ApiCommand::getDIO, std::string("/dev1234/dios/0/input")));
  log.record(Basic(ApiCommand::getAuxInSample, std::string("/dev1234/auxins/0/sample")));
  log.record(Basic(ApiCommand::getComplex, std::string("/dev1234/imps/0/z")));
  log.record(Flags(ApiCommand::listNodes, "/dev1234/demods", 3u));
  log.record(Flags(ApiCommand::get, "/dev1234/demods/0/*", 4294967295u));
  log.record(Basic(ApiCommand::subscribe, std::string("/dev1234/demods/0/sample")));
  log.record(Basic(ApiCommand::getAsEvent, std::string("/dev1234/demods/0/rate")));
  log.record(Basic(ApiCommand::update));
  log.record(Basic(ApiCommand::pollEvent, int64_t{500}));
  log.record(Basic(ApiCommand::poll, 0.1, int64_t{500}));
  log.record(Basic(ApiCommand::unsubscribe, std::string("/dev1234/demods/0/sample")));
  log.record(Text(ApiCommand::connectDevice, "dev1234", "1GbE"));
  log.record(Basic(ApiCommand::echoDevice));
  log.record(Basic(ApiCommand::sync));
  log.record(GenericApiCommandInfo<std::complex<double>>(ApiCommand::setComplex, "/dev1234/sigouts/0/offset",
                                                         {1.0, -2.0}));
  log.record(GenericApiCommandInfo<VectorParams>(ApiCommand::setVector, "/dev1234/awgs/0/waveform/waves/0",
                                                 VectorParams{5, 4}));
  log.record(BeginTransactionInfo());
  log.record(NodeValListItem<double>(ApiCommand::transactionItem, "/dev1234/oscs/0/freq", 1e6));
  log.record(NodeValListItem<long long>(ApiCommand::transactionItem, "/dev1234/demods/0/order", 4));
  log.record(NodeValListItem<VectorParams>(ApiCommand::transactionItem, "/dev1234/awgs/0/commandtable/data",
                                           VectorParams{0, 8}));
  log.record(Basic(ApiCommand::endTransaction));
  log.record(Double(ApiCommand::setDouble, trickyPath, 0.25));
  log.record(Basic(ApiCommand::getString, trickyPath));
  log.record(Basic(ApiCommand::disconnectDevice, std::string("dev1234")));
}

}  // namespace quvane::test
