#pragma once

// One UDP socket of a discovery pass: bound to one local address, it sends the pass's request
// and collects the datagrams that come back until the pass closes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "quvane/discovery/discovery_message.hpp"
#include "quvane/foundation/shared_maker.hpp"

namespace quvane {

class MulticastDiscoveryInterface : public std::enable_shared_from_this<MulticastDiscoveryInterface>,
                                    public SharedMaker<MulticastDiscoveryInterface> {
  friend class SharedMaker<MulticastDiscoveryInterface>;

 public:
  /// Datagrams kept per socket and pass; more are read and dropped, so that a flood cannot
  /// grow memory without bound.
  static constexpr std::size_t maxStoredDatagrams = 1024;

  ~MulticastDiscoveryInterface() override;

  /// Opens, configures and binds the socket and arms the first receive. Failures are logged
  /// and leave the socket closed.
  void open();
  bool isOpen() const;
  /// Sends the request to the target on `port`; a send error is ignored.
  void sendRequest(uint16_t port);
  void close();
  /// Turns the stored datagrams into records; the datagrams are dropped.
  void processAnswers();
  bool isLoopback() const;

  const std::vector<DiscoveryDeviceRecord>& devices() const noexcept { return devices_; }
  const std::vector<DiscoveryServerRecord>& servers() const noexcept { return servers_; }

  void onReceive(const boost::system::error_code& error, std::size_t length);

 private:
  MulticastDiscoveryInterface(boost::asio::io_context& io, const boost::asio::ip::address& localAddress,
                              unsigned multicastHops, const DiscoveryMessage& request);
  void armReceive();
  void setMulticastHops();

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint localEndpoint_;
  boost::asio::ip::udp::endpoint senderEndpoint_;
  std::array<char, discoveryDatagramSize> buffer_{};
  boost::asio::ip::address target_;
  // (sender address, datagram), newest first
  std::forward_list<std::pair<std::string, std::string>> received_;
  std::size_t receivedCount_ = 0;
  const DiscoveryMessage& request_;
  std::vector<DiscoveryDeviceRecord> devices_;
  std::vector<DiscoveryServerRecord> servers_;
  unsigned multicastHops_;
};

}  // namespace quvane
