#pragma once

// A stand-in for the data servers of the local network as discovery sees them: it listens on
// the discovery ports of loopback addresses only, records every request and answers each one
// as its answerer says.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

namespace quvane {

struct DiscoveryRequestRecord {
  uint16_t port = 0;          // the discovery port it was sent to
  std::string senderAddress;  // numeric address of the requesting socket
  uint16_t senderPort = 0;
  bool multicast = false;     // arrived through the multicast group
  std::string text;           // the datagram as received
};

class DiscoveryResponder {
 public:
  struct Config {
    Config();
    std::vector<uint16_t> ports;  // the discovery ports
    /// Unicast addresses to listen on; each must belong to a loopback interface.
    std::vector<std::string> addresses{"127.0.0.1"};
    /// One of `addresses` to join the multicast group on; empty: no group membership.
    std::string multicastInterface;
    std::string multicastGroup;
  };

  /// The datagrams to send back for one request, in order; none to stay silent.
  using Answerer = std::function<std::vector<std::string>(const DiscoveryRequestRecord&)>;

  /// Binds every socket and starts answering on a thread of its own. Raises std::runtime_error
  /// for an address that is not on a loopback interface and boost::system::system_error when a
  /// socket cannot be set up.
  DiscoveryResponder(Config config, Answerer answerer);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  std::vector<DiscoveryRequestRecord> requests() const;
  /// Waits at most `timeout` until `count` requests have arrived; true when they have.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  /// A data server's answer to a request text: the template's members, with "request",
  /// "version" and "id" filled in from the request unless the template sets them. Nothing for a
  /// datagram that is not a discovery request.
  static std::optional<std::string> answerAsDataServer(const std::string& requestText,
                                                       const boost::json::object& answerTemplate);
  /// An answerer that answers every request as a data server with this template.
  static Answerer dataServer(boost::json::object answerTemplate);

 private:
  struct Listener;
  struct Sockets;
  void arm(Listener& listener);
  void record(DiscoveryRequestRecord request);

  Answerer answerer_;
  std::unique_ptr<Sockets> sockets_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<DiscoveryRequestRecord> requests_;
  std::thread thread_;
};

}  // namespace quvane
