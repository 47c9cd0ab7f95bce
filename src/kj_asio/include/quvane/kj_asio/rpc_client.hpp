#pragma once

// The client end of a Cap'n Proto RPC connection over TCP.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <capnp/capability.h>
#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "quvane/kj_asio/hopefully.hpp"

namespace quvane::kj_asio {

/// The client end of a two-party Cap'n Proto RPC connection over TCP. It and all its promises
/// belong to the event loop on which it was launched.
/// A failed launch said as a binary-message connect says it: "Unable to connect to the data server
/// at <address>: <reason>.", with the code of an unknown host, of a refused connection, or else of
/// an invalid connection.
std::exception_ptr connectFailure(const std::string& address, const kj::Exception& failure);

class RpcClient {
 public:
  /// Connects to host:port, reads and discards the server's greeting of `greetingBytes` bytes
  /// (none when 0) and starts the RPC system. Fails at KJ level when a step fails.
  static kj::Promise<std::unique_ptr<RpcClient>> launch(kj::Network& network, kj::StringPtr host, uint16_t port,
                                                        capnp::ReaderOptions options, size_t greetingBytes);

  RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions options);
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  /// The server's bootstrap capability, asked for once when the client was made: once the link
  /// has ended its calls fail, whereas asking the RPC system again would write to the closed link.
  capnp::Capability::Client bootstrap() { return bootstrap_; }

  /// Resolves when the connection ends; an unexpected failure arrives inside the result. Any
  /// number of parties may wait.
  Hopefully<void> onDisconnect();
  /// Ends the link as a peer that hangs up would, and settles the waits of onDisconnect also when
  /// the RPC system has stopped reading (after a message it could not take).
  void abandon();

 private:
  // Destroyed in reverse order: the bootstrap capability, RPC system, network, stream.
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyVatNetwork network_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpcSystem_;
  capnp::Capability::Client bootstrap_;
  kj::Own<kj::PromiseFulfiller<void>> abandoned_;
  kj::ForkedPromise<void> abandonedWait_;
};

}  // namespace quvane::kj_asio
