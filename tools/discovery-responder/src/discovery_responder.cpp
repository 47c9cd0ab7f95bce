#include "quvane/discovery_responder/discovery_responder.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <stdexcept>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json.hpp>

#include "quvane/discovery/discovery_message.hpp"

namespace quvane {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::udp;

/// True when `address` is assigned to an interface flagged as loopback.
bool isOnLoopbackInterface(const asio::ip::address_v4& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK) == 0) {
      continue;
    }
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    found = ntohl(ipv4->sin_addr.s_addr) == address.to_uint();
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

DiscoveryResponder::Config::Config() : ports(discoveryPorts()), multicastGroup(discoveryMulticastGroup()) {}

// One listening socket; answers leave through `reply`, which is the socket itself for unicast.
struct DiscoveryResponder::Listener {
  udp::socket socket;
  udp::socket* reply = nullptr;
  uint16_t port = 0;
  bool multicast = false;
  udp::endpoint sender;
  std::array<char, 65536> buffer{};

  explicit Listener(asio::io_context& io) : socket(io) {}
};

struct DiscoveryResponder::Sockets {
  asio::io_context io;
  std::vector<std::unique_ptr<Listener>> listeners;
};

DiscoveryResponder::DiscoveryResponder(Config config, Answerer answerer)
    : answerer_(std::move(answerer)), sockets_(std::make_unique<Sockets>()) {
  asio::io_context& io = sockets_->io;
  for (const std::string& text : config.addresses) {
    if (!isOnLoopbackInterface(asio::ip::make_address_v4(text))) {
      throw std::runtime_error("The discovery responder serves loopback interfaces only, not " + text);
    }
  }
  for (const uint16_t port : config.ports) {
    udp::socket* groupReply = nullptr;
    for (const std::string& text : config.addresses) {
      auto listener = std::make_unique<Listener>(io);
      const udp::endpoint endpoint(asio::ip::make_address_v4(text), port);
      listener->socket.open(udp::v4());
      listener->socket.set_option(asio::socket_base::reuse_address(true));
      listener->socket.bind(endpoint);
      listener->reply = &listener->socket;
      listener->port = port;
      if (text == config.multicastInterface) {
        groupReply = &listener->socket;
      }
      sockets_->listeners.push_back(std::move(listener));
    }
    if (!config.multicastInterface.empty()) {
      if (groupReply == nullptr) {
        throw std::runtime_error("The multicast interface must be one of the responder's addresses");
      }
      const auto group = asio::ip::make_address_v4(config.multicastGroup);
      auto listener = std::make_unique<Listener>(io);
      listener->socket.open(udp::v4());
      listener->socket.set_option(asio::socket_base::reuse_address(true));
      // Bound to the group, so that it sees the group's datagrams and nothing else.
      listener->socket.bind(udp::endpoint(group, port));
      listener->socket.set_option(
          asio::ip::multicast::join_group(group, asio::ip::make_address_v4(config.multicastInterface)));
      listener->reply = groupReply;
      listener->port = port;
      listener->multicast = true;
      sockets_->listeners.push_back(std::move(listener));
    }
  }

  for (const auto& listener : sockets_->listeners) {
    arm(*listener);
  }
  thread_ = std::thread([this] { sockets_->io.run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
  sockets_->io.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void DiscoveryResponder::arm(Listener& listener) {
  listener.socket.async_receive_from(
      asio::buffer(listener.buffer), listener.sender,
      [this, &listener](const boost::system::error_code& error, std::size_t length) {
        if (error) {
          return;
        }
        DiscoveryRequestRecord request;
        request.port = listener.port;
        request.senderAddress = listener.sender.address().to_string();
        request.senderPort = listener.sender.port();
        request.multicast = listener.multicast;
        request.text.assign(listener.buffer.data(), length);
        const std::vector<std::string> answers = answerer_ ? answerer_(request) : std::vector<std::string>{};
        for (const std::string& answer : answers) {
          boost::system::error_code ignored;
          listener.reply->send_to(asio::buffer(answer), listener.sender, 0, ignored);
        }
        record(std::move(request));
        arm(listener);
      });
}

void DiscoveryResponder::record(DiscoveryRequestRecord request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
}

std::vector<DiscoveryRequestRecord> DiscoveryResponder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool DiscoveryResponder::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [this, count] { return requests_.size() >= count; });
}

std::optional<std::string> DiscoveryResponder::answerAsDataServer(const std::string& requestText,
                                                                  const json::object& answerTemplate) {
  boost::system::error_code error;
  const json::value request = json::parse(requestText, error);
  if (error || !request.is_object()) {
    return std::nullopt;
  }
  const json::value* kind = request.get_object().if_contains("request");
  if (kind == nullptr || !kind->is_string() || kind->get_string() != "qv-discovery-request") {
    return std::nullopt;
  }
  json::object answer;
  answer["request"] = "qv-discovery-answer";
  answer["version"] = std::to_string(discoveryProtocolVersion);
  const json::value* id = request.get_object().if_contains("id");
  answer["id"] = (id != nullptr && id->is_string()) ? id->get_string() : json::string();
  for (const auto& member : answerTemplate) {
    answer[member.key()] = member.value();
  }
  return json::serialize(answer);
}

DiscoveryResponder::Answerer DiscoveryResponder::dataServer(json::object answerTemplate) {
  return [answerTemplate = std::move(answerTemplate)](const DiscoveryRequestRecord& request) {
    std::vector<std::string> answers;
    if (auto answer = answerAsDataServer(request.text, answerTemplate)) {
      answers.push_back(std::move(*answer));
    }
    return answers;
  };
}

}  // namespace quvane
