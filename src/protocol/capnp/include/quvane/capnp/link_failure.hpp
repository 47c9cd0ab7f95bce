#pragma once

// What the failure of a Cap'n Proto link says to a user: which peer, and what happened, in words
// of this system rather than those of the RPC layer or of the system call that met it.

#include <string>

#include <kj/exception.h>

namespace quvane {

/// A peer that went away ("Peer disconnected", "::read(...): Connection reset by peer") as "The
/// <peer> closed the connection.", `peer` naming it ("data server at 127.0.0.1:8004",
/// "orchestrator at ..."); any other failure by its description.
std::string linkFailureText(const kj::Exception& failure, const std::string& peer);

}  // namespace quvane
