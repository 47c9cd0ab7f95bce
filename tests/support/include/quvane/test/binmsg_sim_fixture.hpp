#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

using namespace std::chrono_literals;

/// The clock base of the simulated lock-ins (dev2345 and its neighbours), in hertz.
inline constexpr double kLockinClockbase = 60e6;

/// A simulated data server on a free loopback port and a connection to it with short limits.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }

  void startServer(sim::SimOptions options) {
    connection.disconnect();
    server.reset();
    server = std::make_unique<sim::DataServerSim>(std::move(options));
    server->start();
    BinmsgConnection::Timeouts limits;
    limits.connect = 3000ms;
    limits.reply = 3000ms;
    limits.transaction = 5000ms;
    connection.setTimeouts(limits);
  }

  void connect(QVAPIVersion_enum level = QV_API_LEVEL6) { connection.connect("127.0.0.1", server->port(), level); }

  /// Polls until `done` says so or `limit` has passed; hands each non-empty event to `take`.
  void pollUntil(const std::function<bool()>& done, const std::function<void(const QVEvent&)>& take,
                 std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      connection.poll(*event, 50ms);
      if (event->count != 0) take(*event);
    }
  }

  template <typename Record>
  static std::vector<Record> records(const QVEvent& event) {
    std::vector<Record> out(event.count);
    std::memcpy(out.data(), event.data, event.count * sizeof(Record));
    return out;
  }

  std::unique_ptr<sim::DataServerSim> server;
  BinmsgConnection connection;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

/// The simulated lock-in's demodulator phase at a timestamp: 2 pi frac(f t / clockbase), wrapped to
/// (-pi, pi].
inline double expectedPhase(double frequency, uint64_t timestamp, double clockbase) {
  const double cycles = frequency * (static_cast<double>(timestamp) / clockbase);
  double phase = 2 * std::numbers::pi * (cycles - std::floor(cycles));
  if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
  return phase;
}

}  // namespace quvane::test
