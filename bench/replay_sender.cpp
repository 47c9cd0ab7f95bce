#include "replay_sender.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/qv_event.h"
#include "loopback_socket.hpp"

namespace quvane::bench {
namespace {

constexpr double kClockbase = 60e6;
constexpr const char* kDeviceType = "DORNIKLI";
// Ticks between samples by default: the maximum demodulator rate of the simulated devices.
constexpr uint64_t kDefaultStep = 32;
constexpr size_t kRecordSize = 64;
constexpr uint32_t kDemodSampleType = 3;

/// CPU seconds of a running thread; 0 for one that has ended.
double threadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  timespec used{};
  if (!thread.joinable() || pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      clock_gettime(clock, &used) != 0) {
    return 0;
  }
  return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
}

/// One path's frame, encoded once; only the timestamps change between sends.
struct PathFrame {
  std::vector<uint8_t> bytes;
  size_t recordsAt = 0;
  uint32_t count = 0;
  uint64_t step = kDefaultStep;
  uint64_t next = kDefaultStep;

  PathFrame(const std::string& path, uint32_t samples, uint64_t ticks) : count(samples), step(ticks), next(ticks) {
    std::vector<uint8_t> records(samples * kRecordSize);
    for (uint32_t i = 0; i < samples; ++i) {
      QVDemodSample sample{};
      sample.x = 1e-3 * i;
      sample.y = -1e-3 * i;
      sample.frequency = 1e5;
      sample.auxIn0 = 0.25;
      std::memcpy(records.data() + i * kRecordSize, &sample, sizeof sample);
    }
    binmsg::FrameBuilder frame(binmsg::MessageCode::pollData, 0);
    binmsg::writeEvent(frame, kDemodSampleType, samples, path, records);
    bytes = std::move(frame).finish();
    recordsAt = bytes.size() - records.size();
  }

  void stamp() {
    uint8_t* at = bytes.data() + recordsAt;
    for (uint32_t i = 0; i < count; ++i, at += kRecordSize, next += step) std::memcpy(at, &next, sizeof next);
  }
};

/// One client: a reader that answers requests and a writer that streams between the answers.
class Peer {
 public:
  Peer(int fd, uint32_t samplesPerFrame, uint64_t step, double samplesPerSecond, double maxBacklogSeconds)
      : fd_(fd),
        samplesPerFrame_(samplesPerFrame),
        step_(step),
        samplesPerSecond_(samplesPerSecond),
        maxBacklog_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(maxBacklogSeconds, 1e6)))) {
    writer_ = std::thread([this] { write(); });
    reader_ = std::thread([this] { read(); });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    reader_.join();
    writer_.join();
    ::close(fd_);
  }

  double cpuSeconds() { return threadCpuSeconds(reader_) + threadCpuSeconds(writer_); }
  uint64_t samplesSent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  void reply(std::vector<uint8_t> frame) {
    {
      std::lock_guard lock(mutex_);
      // Until a path streams, the writer sends nothing after the hello, which the client reads
      // before its first request: the reply goes out from here, without waking another thread,
      // so that a request's round trip costs what a plain server's does.
      if (streams_.empty()) {
        sendAll(fd_, frame.data(), frame.size());
        return;
      }
      replies_.push_back(std::move(frame));
    }
    pending_.store(true, std::memory_order_release);
    wake_.notify_all();
  }

  void read() {
    std::vector<uint8_t> payload;
    uint8_t header[binmsg::kFrameHeaderSize];
    while (recvAll(fd_, header, sizeof header)) {
      uint16_t code = 0, reference = 0;
      uint32_t length = 0;
      std::memcpy(&code, header, 2);
      std::memcpy(&reference, header + 2, 2);
      std::memcpy(&length, header + 4, 4);
      if (length > binmsg::kMaxFramePayload) break;
      payload.resize(length);
      if (!recvAll(fd_, payload.data(), length)) break;
      answer(code, reference, payload);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
  }

  void answer(uint16_t code, uint16_t reference, const std::vector<uint8_t>& payload) {
    binmsg::PayloadReader reader(payload, "request");
    binmsg::FrameBuilder out(static_cast<uint16_t>(code + 1), reference);
    switch (static_cast<binmsg::MessageCode>(code)) {
      case binmsg::MessageCode::connect:
        out.u32(reader.u32("level"));
        break;
      case binmsg::MessageCode::subscribe: {
        const std::string path(reader.str("path"));
        // Only sample nodes stream. A setting a module watches (a demodulator's rate, order or
        // time constant) changes when a user sets it; streamed as samples it would make the
        // module take in several times the data its poll counterpart does.
        if (path.ends_with("/sample")) {
          auto frame = std::make_unique<PathFrame>(path, samplesPerFrame_, step_);
          std::lock_guard lock(mutex_);
          streams_.push_back(std::move(frame));
        }
        out.u32(1).str(path);
        break;
      }
      case binmsg::MessageCode::unsubscribe: {
        // Streams go on: frames that arrive after the reply are the client's to drop.
        out.u32(1).str(reader.str("path"));
        break;
      }
      case binmsg::MessageCode::getDouble: {
        const std::string_view path = reader.str("path");
        if (path.ends_with("timebase")) {
          out.f64(1.0 / kClockbase);
        } else if (path.ends_with("maxdemodrate")) {
          out.f64(kClockbase / kDefaultStep);
        } else {
          out.f64(1.0);
        }
        break;
      }
      case binmsg::MessageCode::getInteger:
        // The server revision a session reads on connecting: a current one.
        reader.str("path");
        out.i64(260100000);
        break;
      case binmsg::MessageCode::listNodes: {
        // A module lists the node it subscribes: the path itself, as a node of its own.
        reader.u32("flags");
        out.u32(1).str(reader.str("paths"));
        break;
      }
      case binmsg::MessageCode::getBytes:
        // The device type that modules read: the first simulated lock-in's.
        reader.str("path");
        out.str(kDeviceType);
        break;
      case binmsg::MessageCode::echoDevice:
        // The data acquisition module echoes its device once on every execute.
        reader.str("device");
        break;
      default: {
        binmsg::FrameBuilder error(binmsg::MessageCode::error, reference);
        error.u32(0x800E).str("not replayed: " + binmsg::messageName(code));
        reply(std::move(error).finish());
        return;
      }
    }
    reply(std::move(out).finish());
  }

  void write() {
    const std::string hello = binmsg::makeHelloBlock({1, Version::current(), false});
    if (!sendAll(fd_, reinterpret_cast<const uint8_t*>(hello.data()), hello.size())) return;
    size_t turn = 0;
    std::vector<PathFrame*> streams;
    for (;;) {
      std::vector<std::vector<uint8_t>> replies;
      {
        std::unique_lock lock(mutex_);
        if (streams_.empty()) wake_.wait(lock, [&] { return closed_ || !replies_.empty(); });
        if (closed_) return;
        if (pending_.exchange(false, std::memory_order_acquire)) replies.swap(replies_);
        if (streams.size() != streams_.size()) {
          streams.clear();
          for (auto& stream : streams_) streams.push_back(stream.get());
        }
      }
      for (const auto& frame : replies) {
        if (!sendAll(fd_, frame.data(), frame.size())) return;
      }
      // Frames go out between the checks for replies, without holding the lock.
      for (int burst = 0; burst < 4 && !streams.empty(); ++burst) {
        if (pending_.load(std::memory_order_acquire)) break;
        if (samplesPerSecond_ > 0 && !paceWait(streams.size())) break;
        PathFrame& frame = *streams[turn++ % streams.size()];
        paced_ += frame.count;
        frame.stamp();
        if (!sendAll(fd_, frame.bytes.data(), frame.bytes.size())) return;
        sent_.fetch_add(frame.count, std::memory_order_relaxed);
      }
    }
  }

  /// A paced stream sends no frame ahead of its time: true when the next one is due, false after
  /// a short wait, so that replies never wait long behind the pace.
  bool paceWait(size_t streams) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (paced_ == 0) paceStart_ = now;
    const auto due = paceStart_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      static_cast<double>(paced_) / (samplesPerSecond_ * static_cast<double>(streams))));
    // What the client left unread for longer is not made up for afterwards.
    if (now - due > maxBacklog_) paceStart_ += now - due - maxBacklog_;
    if (now >= due) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(1)));
    return false;
  }

  int fd_;
  uint32_t samplesPerFrame_;
  uint64_t step_;
  double samplesPerSecond_;
  std::chrono::steady_clock::duration maxBacklog_;
  uint64_t paced_ = 0;
  std::chrono::steady_clock::time_point paceStart_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::atomic<bool> pending_{false};
  std::atomic<uint64_t> sent_{0};
  std::vector<std::vector<uint8_t>> replies_;
  std::vector<std::unique_ptr<PathFrame>> streams_;
  std::thread writer_;
  std::thread reader_;
};

}  // namespace

struct ReplaySender::State {
  int listener = -1;
  uint16_t port = 0;
  uint32_t samplesPerFrame = 0;
  uint64_t step = kDefaultStep;
  double samplesPerSecond = 0;
  double maxBacklogSeconds = 0;
  std::mutex mutex;
  std::list<std::unique_ptr<Peer>> peers;
  std::thread acceptor;
};

ReplaySender::ReplaySender(uint32_t samplesPerFrame, uint64_t ticksPerSample, double samplesPerSecond,
                           double maxBacklogSeconds)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.samplesPerFrame = samplesPerFrame;
  s.step = ticksPerSample;
  s.samplesPerSecond = samplesPerSecond;
  s.maxBacklogSeconds = maxBacklogSeconds;
  s.listener = listenOnLoopback(s.port);
  s.acceptor = std::thread([&s] {
    for (;;) {
      const int fd = ::accept(s.listener, nullptr, nullptr);
      if (fd < 0) return;
      setNoDelay(fd);
      paceFreely(fd);
      std::lock_guard lock(s.mutex);
      // A finished benchmark's connection is closed by its client; its peer ends with the sender.
      s.peers.push_back(std::make_unique<Peer>(fd, s.samplesPerFrame, s.step, s.samplesPerSecond, s.maxBacklogSeconds));
    }
  });
}

ReplaySender::~ReplaySender() {
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  state_->peers.clear();
}

uint16_t ReplaySender::port() const noexcept { return state_->port; }

double ReplaySender::cpuSeconds() const {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  double used = threadCpuSeconds(s.acceptor);
  for (auto& peer : s.peers) used += peer->cpuSeconds();
  return used;
}

uint64_t ReplaySender::samplesSent() const {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  uint64_t sent = 0;
  for (auto& peer : s.peers) sent += peer->samplesSent();
  return sent;
}

std::string ReplaySender::samplePath(size_t index) { return "/dev2345/demods/" + std::to_string(index) + "/sample"; }

}  // namespace quvane::bench
