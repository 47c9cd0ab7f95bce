// Blocking loopback sockets for the benchmark peers: whole-buffer sends and receives and a
// listener on 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvane::bench {

/// Sends all `size` bytes; false when the peer is gone.
bool sendAll(int fd, const uint8_t* data, size_t size);
/// Receives exactly `size` bytes; false when the peer closed or failed first.
bool recvAll(int fd, uint8_t* data, size_t size);
/// A socket listening on 127.0.0.1 at a port the system picks, written to `port`. Raises
/// std::runtime_error when it cannot.
int listenOnLoopback(uint16_t& port);
/// A connection to 127.0.0.1:`port` with TCP_NODELAY set. Raises std::runtime_error when it cannot.
int connectToLoopback(uint16_t port);
/// Sets TCP_NODELAY: a small message goes out at once instead of waiting for the peer's ACK.
void setNoDelay(int fd);
/// Leaves a sending socket's pace to the receiver's window: a congestion control that paces (such as
/// BBR, which Linux may have as its default) sets timers and holds segments back, which on loopback
/// only costs the sender CPU and its client the pace. Where Reno is not allowed, the default stays.
void paceFreely(int fd);

}  // namespace quvane::bench
