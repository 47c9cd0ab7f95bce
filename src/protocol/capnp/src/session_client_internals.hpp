#pragma once

// The request pattern that every operation of the session client shares: a converter whose
// QVExceptions become the result, and a last step that turns any other failure into an
// ApiConnectionException carrying its description.

#include <string>
#include <utility>

#include <kj/exception.h>

#include "quvane/capnp/link_failure.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/exception_or.hpp"

namespace quvane::detail {

template <typename T, typename Convert>
auto parseResponse(Convert convert) {
  return [convert = std::move(convert)](auto&& reply) mutable -> utils::ts::ExceptionOr<T> {
    try {
      if constexpr (std::is_void_v<T>) {
        convert(reply);
        return utils::ts::ok();
      } else {
        return convert(reply);
      }
    } catch (const QVException&) {
      return utils::ts::captureException();
    }
  };
}

/// The data server of a session, as a failure names it.
inline std::string dataServerNamed(const std::string& server) {
  return server.empty() ? "data server" : "data server at " + server;
}

/// A failed call, or a reply that could not be handled, of the session with the data server at
/// `server`: ApiConnectionException with the failure's text.
template <typename T>
auto linkFailure(std::string server) {
  return [peer = dataServerNamed(server)](kj::Exception&& failure) -> utils::ts::ExceptionOr<T> {
    return utils::ts::ExceptionOr<T>(ApiConnectionException(linkFailureText(failure, peer)));
  };
}

/// Runs a decoder of a reply; a message that Cap'n Proto refuses to read (bad pointers, limits)
/// becomes a QVException of the call instead of a KJ exception that callers cannot name.
template <typename F>
decltype(auto) decodingReply(F&& decode) {
  try {
    return std::forward<F>(decode)();
  } catch (const kj::Exception& failure) {
    QV_THROW(QVException(std::string("Malformed reply from the data server: ") + failure.getDescription().cStr()));
  }
}

/// The error of an operation whose session client was destroyed before its reply was handled.
inline utils::ts::ExceptionOr<void> closedSessionError(const std::string& server = {}) {
  return utils::ts::ExceptionOr<void>(ApiConnectionException(
      server.empty() ? "The session with the data server was closed."
                     : "The session with the data server at " + server + " was closed."));
}

}  // namespace quvane::detail
