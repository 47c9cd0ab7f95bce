// Answers discovery requests on the loopback address as one data server with the simulated
// devices, for the discovery commands' test. Prints "ready" once it listens and ends when its
// standard input is closed. Run only inside a network namespace of its own.

#include <unistd.h>

#include <cstdio>

#include <boost/json/parse.hpp>

#include "quvane/discovery_responder/discovery_responder.hpp"

int main() {
  const boost::json::object answer = boost::json::parse(
      R"({"servers":[{"uid":"ds-sim","type":"dataserver","port":"8004","apiVersion":"6",)"
      R"("serverVersion":"23.02.1","minClientRev":"41000","devices":[)"
      R"({"serial":"DEV2345","type":"DORNIKLI","interfaces":["1GbE","USB"],"connected":"1GbE",)"
      R"("connectedServerUid":"ds-sim","available":"1","owner":"lab-pc","status":"in use","statusFlags":"2",)"
      R"("options":"MF\nPID\n","firmwareRev":"71000","minServRev":"22000"},)"
      R"({"serial":"DEV8047","type":"FENVIKSG4","interfaces":["1GbE"],"options":"AWG\n"}]}]})")
                                           .as_object();
  quvane::DiscoveryResponder responder({}, quvane::DiscoveryResponder::dataServer(answer));
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
