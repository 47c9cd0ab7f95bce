#pragma once

// The network and timer of the event loop on which a piece of work runs.

namespace kj {
class Network;
class Timer;
}  // namespace kj

namespace quvane::kj_asio {

/// The network and timer of the KJ event loop on which a piece of work runs.
class IoProvider {
 public:
  virtual ~IoProvider() = default;
  virtual kj::Network& network() = 0;
  virtual kj::Timer& timer() = 0;
};

}  // namespace quvane::kj_asio
