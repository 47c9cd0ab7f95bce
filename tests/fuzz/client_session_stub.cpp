// The client session's operations that the settings loader and writer call, answered from the
// stub device; every other operation of a real session is out of the fuzz target's reach.

#include "client_session_stub.hpp"

#include "quvane/connection/client_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

namespace fuzz {
StubDevice& stubDevice() {
  static StubDevice device;
  return device;
}
}  // namespace fuzz

struct ClientSession::State {};

ClientSession::ClientSession(std::unique_ptr<ClientConnection>, std::string, uint16_t, QVAPIVersion_enum)
    : state_(std::make_unique<State>()) {}
ClientSession::~ClientSession() = default;

void ClientSession::execute(ClientCommand&) { QV_THROW(QVException("not in the stub")); }
void ClientSession::pollEvent(QVEvent&, std::chrono::milliseconds) { QV_THROW(QVException("not in the stub")); }
std::span<const uint8_t> ClientSession::pollEventKeepingSamples(QVEvent&, std::chrono::milliseconds) {
  QV_THROW(QVException("not in the stub"));
}
std::map<std::string, uint64_t> ClientSession::takeLostPollData() { return {}; }
bool ClientSession::isConnected() const { return true; }
double ClientSession::getTimeBase(const NodePath&) { return 1.0; }
double ClientSession::getMaxDemodRate(const NodePath&) { return 1.0; }

std::string ClientSession::getString(const NodePath& path) {
  const std::string text = path.string();
  return text.ends_with("/devtype") ? fuzz::stubDevice().type : fuzz::stubDevice().options;
}
QvNodeList ClientSession::get(const NodePaths&, uint32_t) { return {}; }
std::vector<std::string> ClientSession::listNodes(const NodePaths&, uint32_t) { return fuzz::stubDevice().listing; }
void ClientSession::sync() {}
void ClientSession::setComplex(const NodePath&, double, double) { ++fuzz::stubDevice().writes; }
double ClientSession::syncSetDouble(const NodePath&, double value) {
  ++fuzz::stubDevice().writes;
  return value;
}
void ClientSession::asyncSetDouble(const NodePath&, double) { ++fuzz::stubDevice().writes; }
void ClientSession::asyncSetInt(const NodePath&, int64_t) { ++fuzz::stubDevice().writes; }
void ClientSession::setVector(const NodePath&, const void*, QVVectorElementType_enum, size_t) {
  ++fuzz::stubDevice().writes;
}

}  // namespace quvane
