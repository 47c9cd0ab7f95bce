#pragma once

// A module whose data server is killed during its run: the device time then, the report of the
// loss, and the module's finish.

#include <chrono>
#include <cstdint>
#include <string>

#include "quvane/api_session/api_session.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/sim_process.hpp"

namespace quvane::test {

/// A killed server closes the connection, or resets it when our data was still unread.
inline constexpr const char* kConnectionLost = "closed the connection|Connection reset by peer";

/// Calls `finished` until it says so, at most 30 s; the one failure on the way (the module
/// thread's report) is kept in `report`.
inline bool finishedAfterReport(ApiSession& api, uint64_t handle, std::string& report) {
  return eventually(
      [&] {
        try {
          return api.moduleFinished(handle);
        } catch (const QVException& e) {
          report = e.what();
          return false;
        }
      },
      std::chrono::seconds(30));
}

/// A server killed while a module of one of its devices runs: the device's time just before, in
/// ticks and seconds per tick, and the module's report of the loss.
struct ServerKill {
  uint64_t deviceTime = 0;
  double timeBase = 0;
  std::string report;
  bool finished = false;

  /// How long before the time was read a sample was taken, in seconds; negative for one the
  /// server still streamed between that read and its end.
  double secondsBefore(uint64_t timestamp) const {
    return (static_cast<double>(deviceTime) - static_cast<double>(timestamp)) * timeBase;
  }
};

/// Reads the device's time, kills the server and waits for the module to finish.
inline ServerKill killServerDuringRun(ApiSession& api, SimProcess& server, uint64_t handle,
                                      const std::string& device) {
  ServerKill kill;
  kill.timeBase = api.getDouble("/" + device + "/system/properties/timebase");
  kill.deviceTime = static_cast<uint64_t>(api.getInt("/" + device + "/status/time"));
  server.killNow();
  kill.finished = finishedAfterReport(api, handle, kill.report);
  return kill;
}

}  // namespace quvane::test
