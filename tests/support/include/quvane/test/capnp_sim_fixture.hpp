#pragma once

// A simulated data server's Cap'n Proto side on a free loopback port, and a CapnProtoConnection
// to it on this thread's KJ loop, delivering into a queue of owned values.

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

using namespace std::chrono_literals;

/// Keeps a private copy of every value pushed, in order, and counts the values lost by path.
class QueueSink final : public AnnotatedValueSink {
 public:
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    values.push_back(std::make_unique<OwnedStreamValue>(value));
  }
  void lose(const std::string& path, uint64_t count) override { lost[path] += count; }
  std::deque<std::unique_ptr<StreamValue>> values;
  std::map<std::string, uint64_t> lost;
};

class CapnpSimFixture : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }
  void TearDown() override {
    connection.reset();
    server.reset();
  }

  void startServer(sim::CapnpSimOptions options) {
    connection.reset();
    server = std::make_unique<sim::CapnpServerSim>(options);
    server->start();
    connection = std::make_unique<CapnProtoConnection>(network(), timer(), sink);
  }

  kj::WaitScope& waitScope() { return (*context_)->waitScope(); }
  kj::Network& network() { return (*context_)->network(); }
  kj::Timer& timer() { return (*context_)->timer(); }

  /// Waits for the result on this thread's loop.
  template <typename T>
  utils::ts::ExceptionOr<T> settle(kj_asio::Hopefully<T> result) {
    return result.wait(waitScope());
  }
  template <typename T>
  T await(kj_asio::Hopefully<T> result) {
    if constexpr (std::is_void_v<T>) {
      settle(std::move(result)).unwrap();
    } else {
      return settle(std::move(result)).unwrap();
    }
  }
  /// The text of the failure the result holds; "no failure" when it holds a value.
  template <typename T>
  std::string failure(kj_asio::Hopefully<T> result) {
    try {
      settle(std::move(result)).unwrap();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  void connect() { await(connection->connect("127.0.0.1", server->port(), QV_API_LEVEL1)); }

  /// Lets this loop run for a while (for answers that nobody awaits).
  void turnLoop(std::chrono::milliseconds time = 50ms) {
    timer().afterDelay(time.count() * kj::MILLISECONDS).wait(waitScope());
  }

  /// Turns this loop until `done` holds (false when it still does not after a generous limit).
  template <typename Done>
  bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      turnLoop(5ms);
    }
    return true;
  }

  /// Runs `job` (which waits on the server) on another thread while this loop keeps answering.
  template <typename Job>
  auto whileServing(Job job) {
    auto done = std::async(std::launch::async, std::move(job));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      turnLoop(2ms);
    }
    return done.get();
  }

  std::size_t stream(const std::string& path, uint32_t count, uint32_t perBatch = 1) {
    return whileServing([&] { return server->streamValues(path, count, perBatch); });
  }

  /// The calls of one method, in arrival order.
  std::vector<sim::RecordedCapnpCall> callsOf(const std::string& method) const {
    std::vector<sim::RecordedCapnpCall> out;
    for (auto& call : server->calls()) {
      if (call.method == method) out.push_back(call);
    }
    return out;
  }

  std::string clientId() const {
    const auto& id = connection->sessionClient()->clientId();
    return std::string(reinterpret_cast<const char*>(id.data), 16);
  }

  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context_{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  QueueSink sink;
  std::unique_ptr<sim::CapnpServerSim> server;
  std::unique_ptr<CapnProtoConnection> connection;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

}  // namespace quvane::test
