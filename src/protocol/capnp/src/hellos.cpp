#include "quvane/capnp/hellos.hpp"

namespace quvane {
namespace {

std::string makeHello(const char* json) {
  std::string hello(json);
  hello += '\n';
  hello.resize(helloSize, ' ');
  return hello;
}

}  // namespace

const std::string& sessionHello() {
  static const std::string hello = makeHello(R"({"kind": "nrk", "protocol": "capnp"})");
  return hello;
}

const std::string& orchestratorHello() {
  static const std::string hello = makeHello(R"({"kind": "orchestrator", "protocol": "capnp"})");
  return hello;
}

}  // namespace quvane
