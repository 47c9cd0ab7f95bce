// dataserver-sim: the simulated data server as a program, for end-to-end tests and the demo.
// Listens on 127.0.0.1 only; prints "listening on 127.0.0.1:PORT" once it accepts connections (and
// "capnp listening on 127.0.0.1:PORT" for the Cap'n Proto side when asked for) and
// stops on SIGTERM or SIGINT, or when its standard input (a pipe or a terminal) is closed.
// As an orchestrator it prints each query it answers as one line:
// "query getKernelInfo SERIAL interface CODE flag 0|1" or "query getSelfKernelInfo". A relay
// prints "fault on the data link: WHAT" (or "orchestrator link") for each fault it injects.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/uuid/string_generator.hpp>

#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/fault_relay.hpp"

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void usage(std::ostream& out = std::cerr) {
  out << "usage: dataserver-sim [--help] [--port N] [--brixo] [--unpaced] [--reply-delay-ms N]\n"
               "                      [--server-version MAJOR.MINOR.BUILD] [--capnp-port N]\n"
               "                      [--devices NAME,...] [--capnp-only] [--time-scale X]\n"
               "                      [--orchestrator [--kernel ROW]...] [--data-fault KIND[@MS]]\n"
               "                      [--orchestrator-fault KIND[@MS]] [--fault-seed N]\n"
               "  --port 0 picks a free port; the default is 8005.\n"
               "  --capnp-port also serves the Cap'n Proto session protocol on that port (0: a free one).\n"
               "  --devices holds only the named instruments besides /qv/; the default is "
            << joined(quvane::sim::defaultDevices()) << ". It can serve:\n    "
            << joined(quvane::sim::servableDevices()) << "\n"
               "  --capnp-only serves only the Cap'n Proto session protocol, on --port.\n"
               "  --time-scale runs device time X times as fast as real time (tests of long measurements).\n"
               "  --orchestrator serves as an orchestrator on --port, holding no instrument unless --devices\n"
               "    names some; each --kernel row names the data server of a device:\n"
               "    serial=dev2345|self,port=N[,host=127.0.0.1][,protocol=capnp|binmsg][,uid=UUID]\n"
               "    [,fault=error|null|shortuid|protocol]\n"
               "  --data-fault puts a relay in front of the data connection that breaks it MS (default 1500)\n"
               "    milliseconds after each connection: with --capnp-only the server names the relay as its\n"
               "    own kernel, else the relay's port is the one listened on. KIND is one of close, freeze,\n"
               "    corrupt, truncate, huge-segment, many-segments, duplicate, garbage, empty-message, random\n"
               "    (one message changed at a place, in a way and up to a second later as --fault-seed chooses),\n"
               "    stall (half of the next message or binary frame, then nothing, the sockets left open).\n"
               "  --orchestrator-fault puts such a relay in front of --port, the link a client's broker keeps to\n"
               "    the orchestrator (with --capnp-only or --orchestrator); the kernels are reached past it.\n"
               "The simulated instruments, their signals and the /qv/sim/ nodes that shape them (resonator,\n"
               "pulses, tone, scope shots, faults) are described in docs/simulator.md.\n";
}

bool parseNumber(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseDataFault(std::string_view text, quvane::sim::FaultRelayOptions& relay) {
  const auto at = text.find('@');
  const auto fault = quvane::sim::linkFaultNamed(text.substr(0, at));
  unsigned long after = 1500;
  if (!fault || (at != std::string_view::npos && !parseNumber(text.substr(at + 1), after))) return false;
  relay.fault = *fault;
  relay.after = std::chrono::milliseconds(after);
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A name the server cannot serve is refused: dropping it would leave a test or demo to fail later
// on a missing node.
bool parseDevices(std::string_view text, std::set<std::string>& devices) {
  const std::vector<std::string> servable = quvane::sim::servableDevices();
  for (const std::string_view name : split(text, ',')) {
    if (name.empty()) return false;
    if (std::find(servable.begin(), servable.end(), name) == servable.end()) {
      std::cerr << "dataserver-sim: unknown device " << name << "\n";
      return false;
    }
    devices.emplace(name);
  }
  return true;
}

bool parseKernel(std::string_view text, quvane::sim::SimKernel& row) {
  using quvane::sim::OrchestratorFault;
  bool hasPort = false;
  for (const std::string_view field : split(text, ',')) {
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = field.substr(0, equals);
    const std::string value(field.substr(equals + 1));
    unsigned long number = 0;
    if (key == "serial" && !value.empty()) {
      row.serial = value;
    } else if (key == "host") {
      row.host = value;  // empty is allowed: the broker must refuse it
    } else if (key == "port" && parseNumber(value, number) && number <= 65535) {
      row.port = static_cast<uint16_t>(number);
      hasPort = true;
    } else if (key == "protocol" && (value == "capnp" || value == "binmsg")) {
      row.wireProtocol = value == "capnp" ? 1 : 0;
    } else if (key == "uid") {
      try {
        const auto uuid = boost::uuids::string_generator()(value);
        std::copy(uuid.begin(), uuid.end(), row.uid.begin());
      } catch (const std::exception&) {
        return false;
      }
    } else if (key == "fault" && value == "error") {
      row.fault = OrchestratorFault::error;
    } else if (key == "fault" && value == "null") {
      row.fault = OrchestratorFault::nullResult;
    } else if (key == "fault" && value == "shortuid") {
      row.fault = OrchestratorFault::shortUid;
    } else if (key == "fault" && value == "protocol") {
      row.fault = OrchestratorFault::unknownWireProtocol;
    } else {
      return false;
    }
  }
  return !row.serial.empty() && hasPort;
}

void printQuery(const quvane::sim::RecordedCapnpCall& call) {
  if (call.method == "getKernelInfo") {
    std::printf("query getKernelInfo %s interface %u flag %d\n", call.paths.empty() ? "" : call.paths[0].c_str(),
                call.flags, call.interfaceFlag ? 1 : 0);
  } else if (call.method == "getSelfKernelInfo") {
    std::printf("query getSelfKernelInfo\n");
  } else {
    return;
  }
  std::fflush(stdout);
}

bool parseScale(std::string_view text, double& scale) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
  return error == std::errc() && end == text.data() + text.size() && scale > 0;
}

bool parseVersion(std::string_view text, quvane::Version& version) {
  unsigned long parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return false;
    if (!parseNumber(text.substr(0, dot), parts[i])) return false;
    text.remove_prefix(i < 2 ? dot + 1 : text.size());
  }
  version = quvane::Version(parts[0], parts[1], parts[2]);
  return true;
}

// Standard input is watched only when it is a pipe or a terminal: a program started in the
// background with /dev/null as input must not stop at once.
bool stdinIsWatched() {
  struct stat info {};
  return ::fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || ::isatty(STDIN_FILENO) != 0);
}

}  // namespace

int main(int argc, char** argv) {
  quvane::sim::SimOptions options;
  options.port = 8005;
  std::chrono::milliseconds replyDelay{0};
  std::optional<quvane::sim::CapnpSimOptions> capnp;
  std::optional<std::set<std::string>> devices;
  std::vector<quvane::sim::SimKernel> kernels;
  std::optional<quvane::sim::FaultRelayOptions> relayOptions;
  std::optional<quvane::sim::FaultRelayOptions> orchestratorRelayOptions;
  unsigned long faultSeed = 0;
  bool capnpOnly = false;
  bool orchestrator = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--help") {
      usage(std::cout);
      return 0;
    }
    if (arg == "--port" && hasValue && parseNumber(argv[i + 1], number) && number <= 65535) {
      options.port = static_cast<uint16_t>(number);
      ++i;
    } else if (arg == "--reply-delay-ms" && hasValue && parseNumber(argv[i + 1], number)) {
      replyDelay = std::chrono::milliseconds(number);
      ++i;
    } else if (arg == "--server-version" && hasValue && parseVersion(argv[i + 1], options.version)) {
      ++i;
    } else if (arg == "--time-scale" && hasValue && parseScale(argv[i + 1], options.timeScale)) {
      ++i;
    } else if (arg == "--capnp-port" && hasValue && parseNumber(argv[i + 1], number) && number <= 65535) {
      capnp.emplace().port = static_cast<uint16_t>(number);
      ++i;
    } else if (arg == "--devices" && hasValue && parseDevices(argv[i + 1], devices.emplace())) {
      ++i;
    } else if (arg == "--kernel" && hasValue && parseKernel(argv[i + 1], kernels.emplace_back())) {
      ++i;
    } else if (arg == "--data-fault" && hasValue && parseDataFault(argv[i + 1], relayOptions.emplace())) {
      ++i;
    } else if (arg == "--orchestrator-fault" && hasValue &&
               parseDataFault(argv[i + 1], orchestratorRelayOptions.emplace())) {
      ++i;
    } else if (arg == "--fault-seed" && hasValue && parseNumber(argv[i + 1], faultSeed)) {
      ++i;
    } else if (arg == "--capnp-only") {
      capnpOnly = true;
    } else if (arg == "--orchestrator") {
      orchestrator = true;
    } else if (arg == "--brixo") {
      options.brixo = true;
    } else if (arg == "--unpaced") {
      options.unpaced = true;
    } else {
      usage();
      return 2;
    }
  }
  if ((capnpOnly && orchestrator) || (!orchestrator && !kernels.empty()) ||
      ((capnpOnly || orchestrator) && capnp) || (relayOptions && (orchestrator || capnp)) ||
      (orchestratorRelayOptions && !capnpOnly && !orchestrator)) {
    usage();
    return 2;
  }
  options.devices = devices;
  // Alone, the Cap'n Proto side takes the main port and its "listening on" line.
  const bool capnpAlone = capnpOnly || orchestrator;
  if (capnpAlone) {
    auto& alone = capnp.emplace();
    alone.port = options.port;
    alone.orchestratorHello = orchestrator;
    alone.kernels = kernels;
    alone.devices = orchestrator && !devices ? std::set<std::string>{} : devices;
    if (orchestrator) alone.onCall = printQuery;
  } else if (capnp) {
    capnp->devices = devices;
  }

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  quvane::sim::DataServerSim server(options);
  std::optional<quvane::sim::CapnpServerSim> capnpServer;
  std::optional<quvane::sim::FaultRelay> relay;
  std::optional<quvane::sim::FaultRelay> orchestratorRelay;
  const auto printed = [](const char* link) {
    return [link](const std::string& what) {
      std::printf("fault on the %s link: %s\n", link, what.c_str());
      std::fflush(stdout);
    };
  };
  try {
    if (!capnpAlone) server.start();
    if (capnp) {
      capnp->unpaced = options.unpaced;
      capnp->paced = !options.unpaced;
      capnp->timeScale = options.timeScale;
      capnpServer.emplace(*capnp).start();
    }
    if (relayOptions) {
      relayOptions->capnpFraming = capnpOnly;
      relayOptions->targetPort = capnpOnly ? capnpServer->port() : server.port();
      relayOptions->seed = faultSeed;
      relayOptions->onInjected = printed("data");
      relay.emplace(*relayOptions).start();
      if (capnpOnly) capnpServer->announceOwnKernelAt(relay->port());
    }
    if (orchestratorRelayOptions) {
      orchestratorRelayOptions->targetPort = capnpServer->port();
      orchestratorRelayOptions->seed = faultSeed;
      orchestratorRelayOptions->onInjected = printed("orchestrator");
      orchestratorRelay.emplace(*orchestratorRelayOptions).start();
    }
  } catch (const std::exception& error) {
    std::cerr << "dataserver-sim: " << error.what() << "\n";
    return 1;
  }
  server.setReplyDelay(replyDelay);
  if (capnpServer) capnpServer->setReplyDelay(replyDelay);
  if (capnpAlone) {
    const uint16_t front = orchestratorRelay ? orchestratorRelay->port() : capnpServer->port();
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(front));
  } else {
    const uint16_t front = relay ? relay->port() : server.port();
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(front));
    if (capnpServer) std::printf("capnp listening on 127.0.0.1:%u\n", static_cast<unsigned>(capnpServer->port()));
  }
  std::fflush(stdout);

  if (stdinIsWatched()) {
    std::thread([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int received = 0;
  sigwait(&stopSignals, &received);
  if (orchestratorRelay) orchestratorRelay->stop();
  if (relay) relay->stop();
  if (capnpServer) capnpServer->stop();
  server.stop();
  return 0;
}
