// dataserver-sim: the simulated data server as a program, for end-to-end tests and the demo.
// Listens on 127.0.0.1 only; prints "listening on 127.0.0.1:PORT" once it accepts connections (and
// "capnp listening on 127.0.0.1:PORT" for the Cap'n Proto side when asked for) and
// stops on SIGTERM or SIGINT, or when its standard input (a pipe or a terminal) is closed.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"

namespace {

void usage() {
  std::cerr << "usage: dataserver-sim [--port N] [--brixo] [--unpaced] [--reply-delay-ms N]\n"
               "                      [--server-version MAJOR.MINOR.BUILD] [--capnp-port N]\n"
               "  --port 0 picks a free port; the default is 8005.\n"
               "  --capnp-port also serves the Cap'n Proto session protocol on that port (0: a free one).\n";
}

bool parseNumber(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--port" && hasValue && parseNumber(argv[i + 1], number) && number <= 65535) {
      options.port = static_cast<uint16_t>(number);
      ++i;
    } else if (arg == "--reply-delay-ms" && hasValue && parseNumber(argv[i + 1], number)) {
      replyDelay = std::chrono::milliseconds(number);
      ++i;
    } else if (arg == "--server-version" && hasValue && parseVersion(argv[i + 1], options.version)) {
      ++i;
    } else if (arg == "--capnp-port" && hasValue && parseNumber(argv[i + 1], number) && number <= 65535) {
      capnp.emplace().port = static_cast<uint16_t>(number);
      ++i;
    } else if (arg == "--brixo") {
      options.brixo = true;
    } else if (arg == "--unpaced") {
      options.unpaced = true;
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  quvane::sim::DataServerSim server(options);
  std::optional<quvane::sim::CapnpServerSim> capnpServer;
  try {
    server.start();
    if (capnp) {
      capnp->unpaced = options.unpaced;
      capnpServer.emplace(*capnp).start();
    }
  } catch (const std::exception& error) {
    std::cerr << "dataserver-sim: " << error.what() << "\n";
    return 1;
  }
  server.setReplyDelay(replyDelay);
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  if (capnpServer) {
    capnpServer->setReplyDelay(replyDelay);
    std::printf("capnp listening on 127.0.0.1:%u\n", static_cast<unsigned>(capnpServer->port()));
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
  if (capnpServer) capnpServer->stop();
  server.stop();
  return 0;
}
