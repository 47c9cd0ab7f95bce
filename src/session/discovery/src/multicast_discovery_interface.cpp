#include "multicast_discovery_interface.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

/// A text from the network, shortened and with control characters replaced, for one log line.
std::string printable(const std::string& text) {
  constexpr std::size_t maxLength = 80;
  std::string result;
  for (const char c : text.substr(0, maxLength)) {
    result += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (text.size() > maxLength) {
    result += "...";
  }
  return result;
}

}  // namespace

MulticastDiscoveryInterface::MulticastDiscoveryInterface(asio::io_context& io,
                                                         const asio::ip::address& localAddress,
                                                         unsigned multicastHops, const DiscoveryMessage& request)
    : socket_(io),
      localEndpoint_(localAddress, 0),
      request_(request),
      multicastHops_(multicastHops) {
  target_ = isLoopback() ? asio::ip::address(asio::ip::address_v4::loopback())
                         : asio::ip::address(asio::ip::make_address_v4(discoveryMulticastGroup()));
}

MulticastDiscoveryInterface::~MulticastDiscoveryInterface() = default;

void MulticastDiscoveryInterface::open() {
  try {
    socket_.open(localEndpoint_.protocol());
    if (multicastHops_ > 1) {
      setMulticastHops();
    }
    socket_.set_option(asio::socket_base::reuse_address(true));
    if (!isLoopback() && localEndpoint_.address().is_v4()) {
      // Without this the system sends every group datagram out of the interface of its
      // multicast route, whatever address the socket is bound to.
      socket_.set_option(asio::ip::multicast::outbound_interface(localEndpoint_.address().to_v4()));
    }
    socket_.bind(localEndpoint_);
    armReceive();
  } catch (const boost::system::system_error& error) {
    QV_LOG(error) << "Failed to bind socket for discovery on interface " << localEndpoint_ << ": "
                  << error.code().message();
    boost::system::error_code ignored;
    socket_.close(ignored);
  } catch (...) {
    QV_LOG(error) << "Failed to bind socket for discovery: " << boost::current_exception_diagnostic_information();
  }
}

void MulticastDiscoveryInterface::setMulticastHops() {
  // IPv4 takes the time-to-live as one byte, IPv6 the hop limit as an int.
  int result = 0;
  if (localEndpoint_.address().is_v4()) {
    const auto ttl = static_cast<unsigned char>(std::min(multicastHops_, 255u));
    result = ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
  } else {
    const int hops = static_cast<int>(std::min(multicastHops_, 255u));
    result = ::setsockopt(socket_.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops));
  }
  if (result != 0) {
    boost::throw_exception(boost::system::system_error(errno, boost::system::system_category(), "setsockopt"));
  }
}

bool MulticastDiscoveryInterface::isOpen() const { return socket_.is_open(); }

void MulticastDiscoveryInterface::sendRequest(uint16_t port) {
  received_.clear();
  receivedCount_ = 0;
  const std::string text = DiscoveryMessage::serialize(request_);
  boost::system::error_code ignored;
  socket_.send_to(asio::buffer(text), udp::endpoint(target_, port), 0, ignored);
}

void MulticastDiscoveryInterface::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void MulticastDiscoveryInterface::armReceive() {
  // The handler's reference keeps this interface alive while the receive is pending.
  auto self = shared_from_this();
  socket_.async_receive_from(asio::buffer(buffer_), senderEndpoint_,
                             [self](const boost::system::error_code& error, std::size_t length) {
                               self->onReceive(error, length);
                             });
}

void MulticastDiscoveryInterface::onReceive(const boost::system::error_code& error, std::size_t length) {
  if (error) {
    return;  // closed, or the socket failed: nothing more this pass
  }
  if (length == 0) {
    armReceive();
    return;
  }
  if (buffer_[0] != '{') {
    // A stray datagram says nothing about the answers still to come: skip it only.
    QV_LOG(debug) << "Discovery datagram from " << senderEndpoint_ << " is not a JSON object; skipped";
  } else if (receivedCount_ < maxStoredDatagrams) {
    received_.emplace_front(senderEndpoint_.address().to_string(), std::string(buffer_.data(), length));
    ++receivedCount_;
  } else if (receivedCount_++ == maxStoredDatagrams) {
    QV_LOG(warning) << "Too many discovery datagrams on " << localEndpoint_ << "; dropping the rest of this pass";
  }
  armReceive();
}

void MulticastDiscoveryInterface::processAnswers() {
  std::vector<DiscoveryDeviceRecord> devices;
  std::vector<DiscoveryServerRecord> servers;
  for (const auto& [sender, datagram] : received_) {
    DiscoveryMessage answer;
    try {
      answer = DiscoveryMessage::parse(datagram);
    } catch (const std::exception& error) {
      QV_LOG(error) << "Error parsing discovery JSON: " << error.what();
      continue;
    }
    if (answer.kind != DiscoveryKind::answer || answer.id != request_.id) {
      continue;
    }
    if (answer.version <= 2) {
      QV_LOG(debug) << "Discovery answer sent by an outdated server";
    } else if (answer.version >= 4) {
      QV_LOG(debug) << "Discovery answer sent by a newer server. Please upgrade client.";
    }
    // Any host on the network can write any origin; the sender's address is the one that
    // answered, so later connections go there.
    if (!answer.origin.empty() && answer.origin != sender) {
      QV_LOG(warning) << "Discovery answer from " << sender << " names the origin '" << printable(answer.origin)
                      << "'; using the sender's address";
    }
    if ((request_.flags & DiscoveryMessage::askDevices) != 0) {
      for (DiscoveryDeviceRecord& device : answer.devices) {
        device.address = sender;
        devices.push_back(std::move(device));
      }
    }
    if ((request_.flags & DiscoveryMessage::askServers) != 0) {
      for (DiscoveryServerRecord& server : answer.servers) {
        server.addresses.assign(1, sender);
        servers.push_back(std::move(server));
      }
    }
  }
  received_.clear();
  receivedCount_ = 0;
  devices_ = std::move(devices);
  servers_ = std::move(servers);
}

bool MulticastDiscoveryInterface::isLoopback() const {
  const asio::ip::address& address = localEndpoint_.address();
  if (address.is_v4()) {
    return address.to_v4().to_bytes()[0] == 127;
  }
  return address.to_v6() == asio::ip::address_v6::loopback();
}

}  // namespace quvane
