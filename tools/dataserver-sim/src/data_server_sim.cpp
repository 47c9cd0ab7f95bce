#include "quvane/dataserver_sim/data_server_sim.hpp"

#include <set>
#include <system_error>

#include "data_server_session.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

// The simulated data server: its listening side, the state its connections share, and the
// controls tests use.

namespace quvane::sim {
using detail::MessageCode;
using detail::tcp;
namespace asio = boost::asio;

std::vector<std::string> servableDevices() {
  std::vector<std::string> names;
  const NodeTree tree;
  for (const auto& device : tree.devices()) {
    if (device.name != "qv") names.push_back(device.name);
  }
  return names;
}

std::vector<std::string> defaultDevices() {
  const std::set<std::string> names = defaultInstruments();
  return {names.begin(), names.end()};
}

bool isSetRequestCode(uint16_t value) {
  switch (static_cast<MessageCode>(value)) {
    case MessageCode::setDouble:
    case MessageCode::setInteger:
    case MessageCode::setComplex:
    case MessageCode::setBytes:
    case MessageCode::setString:
    case MessageCode::setVector:
      return true;
    default:
      return false;
  }
}

namespace detail {

void ServerState::accept() {
  acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) {
      return;  // closed by stop()
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), ++accepted);
    sessions.insert(session);
    session->start();
    accept();
  });
}

void ServerState::settingChanged(const std::string& path) {
  const auto all = sessions;  // a notification may close a session
  for (const auto& session : all) session->settingChanged(path);
}

void ServerState::closeAll(Session* except) {
  const auto all = sessions;
  for (const auto& session : all) {
    if (session.get() != except) session->close();
  }
}

void ServerState::loseSamples(uint32_t count) {
  for (const auto& session : sessions) session->loseSamples(count);
}

void ServerState::releaseReplies() {
  holdReplies = false;
  for (const auto& session : sessions) session->releaseReplies();
}

void ServerState::resumeStreams() {
  streamsPaused = false;
  for (const auto& session : sessions) session->resumeStreams();
}

void ServerState::startFlood() {
  flooding = true;
  for (const auto& session : sessions) session->flood();
}

}  // namespace detail

struct DataServerSim::Impl : detail::ServerState {
  using ServerState::ServerState;
};

DataServerSim::DataServerSim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DataServerSim::~DataServerSim() { stop(); }

void DataServerSim::start() {
  Impl& s = *impl_;
  if (s.running) return;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
  boost::system::error_code error;
  s.acceptor.open(endpoint.protocol(), error);
  if (!error) s.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) s.acceptor.bind(endpoint, error);
  if (!error) s.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    QV_THROW(std::system_error(error.value(), std::system_category(),
                               "Cannot listen on 127.0.0.1:" + std::to_string(s.options.port)));
  }
  s.port = s.acceptor.local_endpoint().port();
  s.running = true;
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

void DataServerSim::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  asio::post(s.io, [&s] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.closeAll(nullptr);
    s.io.stop();
  });
  s.thread.join();
  s.running = false;
}

uint16_t DataServerSim::port() const { return impl_->port; }

std::vector<RecordedRequest> DataServerSim::requests() const {
  std::lock_guard lock(impl_->requestsMutex);
  return impl_->requests;
}

void DataServerSim::clearRequests() {
  std::lock_guard lock(impl_->requestsMutex);
  impl_->requests.clear();
}

uint64_t DataServerSim::connectionCount() const { return impl_->accepted.load(); }


void DataServerSim::setReplyDelay(std::chrono::milliseconds delay) { impl_->replyDelayMs = delay.count(); }


void DataServerSim::dropConnections() {
  impl_->runOnServer([this] { impl_->closeAll(nullptr); });
}

void DataServerSim::dropConnectionOnNextRequest() {
  impl_->runOnServer([this] { impl_->dropNext = true; });
}

std::string DataServerSim::nodeBytes(const std::string& path) const {
  std::string bytes;
  impl_->runOnServer([&] { bytes = impl_->tree.at(toLower(path)).text; });
  return bytes;
}

void DataServerSim::loseSamples(uint32_t count) {
  impl_->runOnServer([this, count] { impl_->loseSamples(count); });
}

void DataServerSim::sendMalformed(MalformedKind kind) {
  impl_->runOnServer([this, kind] { impl_->malformed = kind; });
}

void DataServerSim::holdReplies() {
  impl_->runOnServer([this] { impl_->holdReplies = true; });
}

void DataServerSim::releaseReplies() {
  impl_->runOnServer([this] { impl_->releaseReplies(); });
}

void DataServerSim::pauseStreams() {
  impl_->runOnServer([this] { impl_->streamsPaused = true; });
}

void DataServerSim::resumeStreams() {
  impl_->runOnServer([this] { impl_->resumeStreams(); });
}

void DataServerSim::startFlood() {
  impl_->runOnServer([this] { impl_->startFlood(); });
}

void DataServerSim::stopFlood() {
  impl_->runOnServer([this] { impl_->flooding = false; });
}

uint64_t DataServerSim::pollDataBytesWritten() const { return impl_->pollDataBytes.load(); }

bool DataServerSim::waitForRequest(uint16_t code, std::chrono::milliseconds limit) const {
  return impl_->waitFor(
      [&] {
        return std::any_of(impl_->requests.begin(), impl_->requests.end(),
                           [code](const RecordedRequest& request) { return request.code == code; });
      },
      limit);
}

bool DataServerSim::waitForPollDataBytes(uint64_t bytes, std::chrono::milliseconds limit) const {
  return impl_->waitFor([&] { return impl_->pollDataBytes.load() >= bytes; }, limit);
}

bool DataServerSim::waitForOpenConnections(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->waitFor([&] { return impl_->open.load() == count; }, limit);
}

}  // namespace quvane::sim
