#pragma once

// Typed streams: a producer pushes values of T into a source; the one consumer connected to it
// receives them on the pushing thread. Nothing is queued and nothing is locked.

#include <forward_list>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quvane::data_stream {

/// Objects that must live as long as a connection made from a source handle.
using Resources = std::forward_list<std::shared_ptr<void>>;

namespace detail {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void disconnect() = 0;
};

template <typename T>
class TypedConnection : public Connection {
 public:
  virtual void push(T&& value) = 0;
};

/// Holds the sink (a callable taking T, or a std::reference_wrapper to one) until `disconnect`.
template <typename T, typename Sink>
class ConnectionImpl final : public TypedConnection<T> {
 public:
  explicit ConnectionImpl(Sink sink) : sink_(std::in_place, std::move(sink)) {}

  void disconnect() override { sink_.reset(); }

  void push(T&& value) override {
    // Taken over here, so that whatever the sink leaves is destroyed when push returns.
    T held(std::move(value));
    if (sink_) {
      std::invoke(*sink_, std::move(held));
    }
  }

 private:
  std::optional<Sink> sink_;
};

}  // namespace detail

/// The consumer's handle of one connection: dropping it destroys the sink at once and then releases
/// the resources taken over from the source handle, in list order.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(std::weak_ptr<detail::Connection> connection, Resources resources)
      : connection_(std::move(connection)), resources_(std::move(resources)) {}

  ScopedConnection(ScopedConnection&& other) noexcept = default;
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
      release();
      connection_ = std::move(other.connection_);
      resources_ = std::move(other.resources_);
    }
    return *this;
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  ~ScopedConnection() { release(); }

 private:
  void release() noexcept {
    if (auto connection = connection_.lock()) {
      connection->disconnect();
    }
    while (!resources_.empty()) {
      resources_.pop_front();
    }
    connection_.reset();
  }

  std::weak_ptr<detail::Connection> connection_;
  Resources resources_;
};

namespace detail {

template <typename T>
class SourceState {
 public:
  virtual ~SourceState() = default;
  /// Makes the connection the source's only one; the resources are taken over by the result.
  virtual ScopedConnection connect(std::shared_ptr<TypedConnection<T>> connection, Resources& resources) = 0;
};

template <typename T>
class SourceDefinitionState final : public SourceState<T> {
 public:
  ScopedConnection connect(std::shared_ptr<TypedConnection<T>> newConnection, Resources& resources) override {
    connection = std::move(newConnection);
    std::weak_ptr<Connection> weak = connection;
    return ScopedConnection(std::move(weak), std::exchange(resources, Resources{}));
  }

  void push(T&& value) {
    if (connection) {
      connection->push(std::move(value));
    }
  }

  /// Owned by the source; empty until something is connected.
  std::shared_ptr<TypedConnection<T>> connection;
};

}  // namespace detail

/// What a producer hands out so that others can connect to its output. Moved, not copied.
template <typename T>
class SourceHandle {
 public:
  explicit SourceHandle(detail::SourceState<T>* state, Resources resources = {})
      : state(state), resources(std::move(resources)) {}

  SourceHandle(SourceHandle&&) noexcept = default;
  SourceHandle& operator=(SourceHandle&&) noexcept = default;
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;

  detail::SourceState<T>* state;
  Resources resources;
};

/// The producer's side of one source; destroying it destroys the source and its connection (unless
/// someone else holds that).
template <typename T>
class SourceDefinition {
 public:
  SourceDefinition() : state_(std::make_unique<detail::SourceDefinitionState<T>>()) {}

  /// A handle without resources.
  SourceHandle<T> handle() const { return SourceHandle<T>(state_.get()); }

  /// Hands the value to the connection; without one the value is destroyed.
  void push(T value) { state_->push(std::move(value)); }

  bool connected() const noexcept { return state_->connection != nullptr; }

 private:
  std::unique_ptr<detail::SourceDefinitionState<T>> state_;
};

/// Connects the sink to the handle's source, replacing the source's previous connection. The result
/// takes over the handle's resources.
template <typename T, typename Sink>
ScopedConnection connect(SourceHandle<T>& handle, Sink sink) {
  auto connection = std::make_shared<detail::ConnectionImpl<T, Sink>>(std::move(sink));
  return handle.state->connect(std::move(connection), handle.resources);
}

template <typename T, typename Sink>
ScopedConnection connect(SourceHandle<T>&& handle, Sink sink) {
  return connect(handle, std::move(sink));
}

}  // namespace quvane::data_stream
