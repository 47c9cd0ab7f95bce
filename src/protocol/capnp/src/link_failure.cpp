#include "quvane/capnp/link_failure.hpp"

#include <string_view>

namespace quvane {

std::string linkFailureText(const kj::Exception& failure, const std::string& peer) {
  const std::string_view description = failure.getDescription().cStr();
  if (failure.getType() == kj::Exception::Type::DISCONNECTED &&
      (description.starts_with("Peer disconnected") || description.starts_with("::"))) {
    return "The " + peer + " closed the connection.";
  }
  return std::string(description);
}

}  // namespace quvane
