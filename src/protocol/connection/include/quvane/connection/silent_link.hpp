#pragma once

// When a data server's link counts as lost although it stays open (a server that was stopped, or a
// link that delivered half a frame and then nothing), for every protocol and road: while the
// client holds subscriptions or waits for an answer, a server that says nothing at all for the
// silence limit is gone. A client with subscriptions asks a server that has been quiet for the
// probe interval for a small answer, so that a live server whose streams pause is never silent
// for that long.

#include <chrono>
#include <string>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

inline constexpr std::chrono::milliseconds kSilentLinkLimit{20000};
inline constexpr std::chrono::milliseconds kLinkProbeInterval{1000};

/// The loss of a link whose server said nothing for the silence limit while it owed an answer:
/// unlike a link the server closed, it ends the session on every road.
class SilentLinkException : public ApiConnectionException {
 public:
  using ApiConnectionException::ApiConnectionException;
};

/// The text of such a loss: the server at `address` (host:port) was silent for `quiet`.
inline std::string silentLinkLoss(const std::string& address, std::chrono::milliseconds quiet) {
  return "The data server at " + address + " sent nothing for " + std::to_string(quiet.count()) +
         " ms while it owed an answer; the connection is given up as lost.";
}

}  // namespace quvane
