#pragma once

// The holder of the sessions' "capnp_conn" thread.

#include <memory>

#include "quvane/connection/broker_connections.hpp"
#include "quvane/kj_asio/executor_options.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"

namespace quvane::detail {

class ConnectionThread {
 public:
  explicit ConnectionThread(std::shared_ptr<kj_asio::KjIoContextThreadOwner> owner) : owner_(std::move(owner)) {}
  /// Executors made from it hold a share of the thread too.
  const std::shared_ptr<kj_asio::KjIoContextThreadOwner>& owner() const noexcept { return owner_; }

 private:
  std::shared_ptr<kj_asio::KjIoContextThreadOwner> owner_;
};

}  // namespace quvane::detail
