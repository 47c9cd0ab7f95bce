// Drives a BinmsgConnection against a peer on loopback that sends what the input says. The peer
// accepts, sends a valid hello, answers the CONNECT request, then writes the input's frames at
// once and ends its side of the stream, so that every wait of the client ends at the data or at
// the end of the stream and no run depends on timing. The client meanwhile sends the requests that
// the input lists and polls.
//
// Input: byte 0 selects the API level and the server kind; byte 1 is the number N of requests,
// bytes 2 to N+1 the requests; the rest is the stream of frames. A frame's reference number k
// below 256 is rewritten to the reference of the k-th request after CONNECT, so that replies can
// meet their request whatever number the client starts from.
//
// A connection may refuse what it receives only with a QVException; nothing it hands out may lie
// outside the caller's event.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "filled_event_check.hpp"
#include "fuzz_support.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace {

using namespace quvane;
using fuzz::refusedOnlyAsQVException;
using namespace std::chrono_literals;

QVEvent event;

/// The peer's part of one run.
struct PeerJob {
  bool brixo = false;
  uint32_t apiLevel = 0;
  std::vector<uint8_t> frames;
};

void sendAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) {
      return;  // the client has gone: what is left is not read anyway
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool receiveAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, bytes, size, 0);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

/// The reference of the request sent `steps` requests after the one numbered `reference`, as the
/// connection counts (0 is skipped).
uint16_t referenceAfter(uint16_t reference, uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) {
    reference = static_cast<uint16_t>(reference + 1);
    if (reference == 0) {
      reference = 1;
    }
  }
  return reference;
}

void rewriteReferences(std::vector<uint8_t>& frames, uint16_t connectReference) {
  std::size_t offset = 0;
  while (frames.size() - offset >= binmsg::kFrameHeaderSize) {
    uint16_t reference;
    uint32_t length;
    std::memcpy(&reference, frames.data() + offset + 2, 2);
    std::memcpy(&length, frames.data() + offset + 4, 4);
    if (reference < 256) {
      reference = referenceAfter(connectReference, reference);
      std::memcpy(frames.data() + offset + 2, &reference, 2);
    }
    if (length > frames.size() - offset - binmsg::kFrameHeaderSize) {
      return;
    }
    offset += binmsg::kFrameHeaderSize + length;
  }
}

/// A data server on loopback that serves one job per accepted connection, on its own thread.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      __builtin_trap();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
    thread_.detach();  // lives as long as the process
  }

  uint16_t port() const noexcept { return port_; }

  void start(PeerJob job) {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
    changed_.notify_all();
  }

  /// Waits until the peer has closed the connection of the job.
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void run() {
    for (;;) {
      PeerJob job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_; });
        job = std::move(job_);
      }
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd >= 0) {
        // Small writes go out at once: waiting for acknowledgements would cost each run 40 ms.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd, job);
        ::close(fd);
      }
      std::lock_guard lock(mutex_);
      pending_ = false;
      changed_.notify_all();
    }
  }

  static void serve(int fd, PeerJob& job) {
    binmsg::ServerHello hello;
    hello.version = Version(23, 2, 0);
    hello.brixo = job.brixo;
    const std::string block = binmsg::makeHelloBlock(hello);
    sendAll(fd, block.data(), block.size());
    uint8_t header[binmsg::kFrameHeaderSize];
    if (!receiveAll(fd, header, sizeof header)) {
      return;
    }
    uint16_t reference;
    uint32_t length;
    std::memcpy(&reference, header + 2, 2);
    std::memcpy(&length, header + 4, 4);
    std::vector<uint8_t> request(length);
    if (!receiveAll(fd, request.data(), request.size())) {
      return;
    }
    binmsg::FrameBuilder reply(binmsg::replyCode(binmsg::MessageCode::connect), reference);
    reply.u32(job.apiLevel);
    const std::vector<uint8_t> connected = std::move(reply).finish();
    sendAll(fd, connected.data(), connected.size());
    rewriteReferences(job.frames, reference);
    sendAll(fd, job.frames.data(), job.frames.size());
    ::shutdown(fd, SHUT_WR);
    // Reads what the client still sends until it closes, so that its sends never fail.
    uint8_t drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  PeerJob job_;
  bool pending_ = false;
};

constexpr QVAPIVersion_enum kApiLevels[] = {QV_API_LEVEL0, QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL5,
                                            QV_API_LEVEL6};

/// Carries out request `op` (any byte) on the connection.
void request(BinmsgConnection& connection, uint8_t op) {
  const NodePath path("/dev1234/demods/0/sample");
  const NodePaths paths("/dev1234/demods/*/rate,/dev1234/oscs/0/freq");
  const SetValueMode mode = static_cast<SetValueMode>((op >> 5) & 3);
  switch (op & 31) {
    case 0:
    case 27:
    case 28: {
      event.valueType = 0;
      connection.poll(event, 2s);
      fuzz::checkFilledEvent(event);
      break;
    }
    case 1:
      connection.getDoubleData(path);
      break;
    case 2:
      connection.getIntegerData(path);
      break;
    case 3:
      connection.getComplexData(path);
      break;
    case 4:
      connection.getBinaryData(path);
      break;
    case 5: {
      QVDemodSample sample;
      connection.getSample(path, &sample, sizeof sample, static_cast<uint16_t>(3 + (op >> 5)));
      break;
    }
    case 6:
      connection.listNodes(paths, op >> 5);
      break;
    case 7:
      connection.listNodesJson(paths, op >> 5);
      break;
    case 8:
      for (const auto& value : connection.getNodes(paths, op >> 5)) {
        event.valueType = 0;
        refusedOnlyAsQVException([&] {
          value->fillEvent(event);
          fuzz::checkFilledEvent(event);
        });
      }
      break;
    case 9:
      connection.setDoubleData(path, 1.5, mode);
      break;
    case 10:
      connection.setIntegerData(path, -3, mode);
      break;
    case 11:
      connection.setComplexData(path, {1.0, -2.0}, mode);
      break;
    case 12:
      connection.setBinaryData(path, {1, 2, 3}, mode);
      break;
    case 13:
      connection.setStringData(path, "text", mode);
      break;
    case 14: {
      const uint16_t values[] = {1, 2, 3};
      connection.setVector(path, values, QV_VECTOR_ELEMENT_TYPE_UINT16, 3, mode);
      break;
    }
    case 15:
      connection.subscribe(path);
      break;
    case 16:
      connection.unsubscribe(path);
      break;
    case 17:
      connection.asyncSubscribe(path, (op & 32) != 0, op);
      break;
    case 18:
      connection.getValueAsPollData(path);
      break;
    case 19:
      connection.asyncGetValueAsPollData(path, op);
      break;
    case 20:
      connection.sync();
      break;
    case 21:
      connection.updateDevices();
      break;
    case 22:
      connection.beginTransaction();
      break;
    case 23:
      connection.endTransaction();
      break;
    case 24:
      connection.echoDevice(DeviceSerial("dev1234"));
      break;
    case 25:
      connection.connectDevice(DeviceSerial("dev1234"), DeviceInterface(1), "");
      break;
    case 26:
      connection.disconnectDevice(DeviceSerial("dev1234"));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Never destroyed: its thread waits for the next job until the process ends.
  static Peer& peer = *new Peer;
  if (size < 2) {
    return 0;
  }
  const std::size_t requests = std::min<std::size_t>(data[1], size - 2);
  PeerJob job;
  job.brixo = (data[0] & 0x80) != 0;
  const QVAPIVersion_enum level = kApiLevels[(data[0] & 0x7F) % std::size(kApiLevels)];
  // A server granting another level than asked for is refused; byte 0's bit 6 tries that.
  job.apiLevel = (data[0] & 0x40) != 0 ? static_cast<uint32_t>(level) + 1 : static_cast<uint32_t>(level);
  job.frames.assign(data + 2 + requests, data + size);
  peer.start(std::move(job));
  {
    BinmsgConnection connection;
    // Waits end at the data or at the end of the stream; the limits only catch a run that hangs.
    connection.setTimeouts({10s, 10s, 10s});
    try {
      connection.connect("127.0.0.1", peer.port(), level);
      for (std::size_t i = 0; i < requests; ++i) {
        refusedOnlyAsQVException([&] { request(connection, data[2 + i]); });
      }
    } catch (const QVException&) {
    }
  }
  peer.finish();
  return 0;
}
