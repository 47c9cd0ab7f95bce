#pragma once

// Makes the asynchronous connections of a broker, one per data server: a Cap'n Proto connection
// that streams into the broker's sink, or a binary message connection inside an
// AsyncConnectionAdapter. Used on the KJ loop that owns the network and timer; the products run
// there and are connected before they are handed out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/connection/wire_protocol.hpp"
#include "quvane/kj_asio/hopefully.hpp"

namespace quvane {

class AsyncClientConnectionFactory {
 public:
  virtual ~AsyncClientConnectionFactory() = default;
  /// A connected connection for the wire protocol; without one, a broker connection.
  virtual kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> make(
      const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
      std::optional<WireProtocol> wireProtocol) = 0;
  /// A connection to the kernel with the kernel's own wire protocol.
  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> makeForKernel(const KernelDescriptor& kernel,
                                                                          QVAPIVersion_enum apiLevel);
};

class MainAsyncClientConnectionFactory final : public AsyncClientConnectionFactory {
 public:
  MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink)
      : network_(network), timer_(timer), sink_(sink) {}

  /// `capnp`: a CapnProtoConnection into the sink; any other protocol: the binary message
  /// protocol; none: a broker connection.
  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> make(
      const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
      std::optional<WireProtocol> wireProtocol) override;

 private:
  kj::Network& network_;
  kj::Timer& timer_;
  AnnotatedValueSink& sink_;
};

}  // namespace quvane
