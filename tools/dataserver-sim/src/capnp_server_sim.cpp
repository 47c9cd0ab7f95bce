#include <algorithm>
#include <future>
#include <system_error>

#include <boost/uuid/name_generator_sha1.hpp>

#include "capnp_server_state.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/foundation/qv_result.h"

// The simulated data server's Cap'n Proto side: its listening loop, the hello it greets with, and
// the controls tests use.

namespace quvane::sim {
namespace {

using quvane_capnp::StreamingHandle;
using capnp_sim::BatchSender;

}  // namespace

std::array<uint8_t, 16> kernelUidOf(const std::string& host, uint16_t port) {
  // A name-based uid keeps the rows of one data server together across runs and processes.
  const Uuid uuid = boost::uuids::name_generator_sha1(boost::uuids::ns::url())(host + ":" + std::to_string(port));
  std::array<uint8_t, 16> bytes{};
  std::copy(uuid.begin(), uuid.end(), bytes.begin());
  return bytes;
}

void CapnpServerSim::Impl::run(std::promise<void>& started) {
  bool published = false;
  try {
    auto io = kj::setupAsyncIo();
    timer = &io.provider->getTimer();
    tasks = kj::heap<kj::TaskSet>(taskFailures);
    auto listener = io.provider->getNetwork().parseAddress("127.0.0.1", options.port).wait(io.waitScope)->listen();
    port = static_cast<uint16_t>(listener->getPort());
    auto stop = kj::newPromiseAndFulfiller<void>();
    stopLoop = kj::mv(stop.fulfiller);
    executor = kj::getCurrentThreadExecutor().addRef();
    tasks->add(acceptLoop(*listener));
    published = true;
    started.set_value();
    stop.promise.wait(io.waitScope);
    // Torn down on this thread, before the loop goes.
    connections.clear();
    tasks = nullptr;
    held = nullptr;
    releaseHeld = nullptr;
    stopLoop = nullptr;
    listener = nullptr;
  } catch (const kj::Exception& exception) {
    if (!published) {
      started.set_exception(std::make_exception_ptr(std::system_error(
          std::make_error_code(std::errc::address_in_use),
          "Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + exception.getDescription().cStr())));
    } else {
      QV_LOG(error) << "Simulated data server (Cap'n Proto) stopped: " << exception.getDescription().cStr();
    }
  }
}

void CapnpServerSim::Impl::runControl(const std::string& path) {
  const int64_t value = tree.getInteger(path);
  if (path == "/qv/sim/faults/replydelay") {
    replyDelay = std::chrono::milliseconds(value);
    return;
  }
  if (value == 0) return;
  tree.at(path).integer = 0;  // one-shot commands
  if (path == "/qv/sim/faults/drop") {
    // Last in the loop's turn, once the answer to this set is on its way.
    tasks->add(kj::evalLast([this]() { connections.clear(); }));
  } else if (path == "/qv/sim/faults/losesamples") {
    for (const auto& [number, connection] : connections) {
      for (const auto& [subscribed, subscription] : connection->subscriptions) {
        pendingLoss[subscription.id] += static_cast<uint64_t>(value);
      }
    }
  } else if (path == "/qv/sim/faults/malformed") {
    // The kinds that have a counterpart here: a reply without its content, a value of an unknown
    // type, a path too long for an event, a streamed batch of a damaged path or sent twice. The
    // others break frames of the binary protocol only.
    switch (value) {
      case 1: valueFault = CapnpValueFault::nullResultList; break;
      case 5: valueFault = CapnpValueFault::unknownValueAlternative; break;
      case 6: valueFault = CapnpValueFault::pathTooLong; break;
      case 7: valueFault = CapnpValueFault::damagedPath; break;
      case 8: valueFault = CapnpValueFault::repeatedBatch; break;
      default:
        throw SimError{QV_ERROR_INVALID_ARGUMENT, "Malformed kind " + std::to_string(value) +
                                                      " breaks a frame of the binary message protocol; over "
                                                      "Cap'n Proto the kinds are 1, 5, 6, 7 and 8."};
    }
  }
}

kj::Promise<void> CapnpServerSim::Impl::acceptLoop(kj::ConnectionReceiver& listener) {
  return listener.accept().then([this, &listener](kj::Own<kj::AsyncIoStream>&& stream) {
    const uint64_t number = ++accepted;
    const CapnpHelloFault fault = helloFault;
    kj::AsyncIoStream& raw = *stream;
    tasks->add(greet(raw, fault).then([this, number, fault, stream = kj::mv(stream)]() mutable {
      if (fault != CapnpHelloFault::truncated) serve(number, kj::mv(stream));
      // a truncated hello: the stream is dropped here, which closes the connection
    }));
    return acceptLoop(listener);
  });
}

kj::Promise<void> CapnpServerSim::Impl::greet(kj::AsyncIoStream& stream, CapnpHelloFault fault) {
  const std::string& hello = options.orchestratorHello ? orchestratorHello() : sessionHello();
  switch (fault) {
    case CapnpHelloFault::none:
      return stream.write(hello.data(), hello.size());
    case CapnpHelloFault::truncated:
      return stream.write(hello.data(), hello.size() - 1);
    case CapnpHelloFault::split:
      return stream.write(hello.data(), 100)
          .then([this]() { return timer->afterDelay(20 * kj::MILLISECONDS); })
          .then([&stream, &hello]() { return stream.write(hello.data() + 100, 100); })
          .then([this]() { return timer->afterDelay(20 * kj::MILLISECONDS); })
          .then([&stream, &hello]() { return stream.write(hello.data() + 200, hello.size() - 200); });
  }
  return kj::READY_NOW;
}

CapnpServerSim::CapnpServerSim(CapnpSimOptions options) : impl_(std::make_unique<Impl>(options)) {}

CapnpServerSim::~CapnpServerSim() { stop(); }

void CapnpServerSim::start() {
  Impl& s = *impl_;
  if (s.running) return;
  std::promise<void> started;
  auto ready = started.get_future();
  s.thread = std::thread([&s, &started] { s.run(started); });
  try {
    ready.get();
  } catch (...) {
    s.thread.join();
    throw;
  }
  s.running = true;
}

void CapnpServerSim::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.executor->executeSync([&s] { s.stopLoop->fulfill(); });
  s.thread.join();
  s.executor = nullptr;
  s.running = false;
}

uint16_t CapnpServerSim::port() const { return impl_->port.load(); }

std::array<uint8_t, 16> CapnpServerSim::uid() const {
  std::array<uint8_t, 16> bytes{};
  std::copy(impl_->uid.begin(), impl_->uid.end(), bytes.begin());
  return bytes;
}

std::vector<RecordedCapnpCall> CapnpServerSim::calls() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->calls;
}

void CapnpServerSim::clearCalls() {
  std::lock_guard lock(impl_->logMutex);
  impl_->calls.clear();
}

uint64_t CapnpServerSim::connectionCount() const { return impl_->accepted.load(); }

void CapnpServerSim::setHelloFault(CapnpHelloFault fault) {
  impl_->onServer([this, fault] { impl_->helloFault = fault; });
}

void CapnpServerSim::setKernels(std::vector<SimKernel> kernels) {
  impl_->onServer([this, kernels = std::move(kernels)]() mutable { impl_->kernels = std::move(kernels); });
}

void CapnpServerSim::injectValueFault(CapnpValueFault fault) {
  impl_->onServer([this, fault] { impl_->valueFault = fault; });
}

void CapnpServerSim::setPathError(const std::string& path, uint32_t code, const std::string& message) {
  impl_->onServer([this, path = toLower(path), code, message] { impl_->pathErrors[path] = {code, message}; });
}

void CapnpServerSim::announceOwnKernelAt(uint16_t port) { impl_->announcedPort = port; }

void CapnpServerSim::setReplyDelay(std::chrono::milliseconds delay) {
  impl_->onServer([this, delay] { impl_->replyDelay = delay; });
}

void CapnpServerSim::holdReplies(bool hold) {
  impl_->onServer([this, hold] {
    Impl& s = *impl_;
    if (hold && s.held == nullptr) {
      auto paf = kj::newPromiseAndFulfiller<void>();
      s.held = paf.promise.fork();
      s.releaseHeld = kj::mv(paf.fulfiller);
    } else if (!hold && s.held != nullptr) {
      s.releaseHeld->fulfill();
      s.held = nullptr;
      s.releaseHeld = nullptr;
    }
  });
}

void CapnpServerSim::dropConnectionOnDisconnectDevice(bool drop) {
  impl_->onServer([this, drop] { impl_->dropOnDisconnectDevice = drop; });
}

void CapnpServerSim::dropConnections() {
  impl_->onServer([this] { impl_->connections.clear(); });
}

bool CapnpServerSim::freezeDeviceTime(const std::string& device, uint64_t ticks) {
  return impl_->onServer([this, name = toLower(device), ticks] { return impl_->tree.freezeTime(name, ticks); });
}

std::size_t CapnpServerSim::streamValues(const std::string& path, uint32_t count, uint32_t perBatch,
                                        uint64_t firstTimestamp) {
  return impl_->onServer([this, path = toLower(path), count, perBatch,
                          firstTimestamp]() -> kj::Promise<std::size_t> {
    Impl& s = *impl_;
    const Node* node = s.tree.find(path);
    if (node == nullptr || perBatch == 0) return std::size_t{0};
    const uint64_t start = firstTimestamp != 0 ? firstTimestamp
                                               : s.tree.now(node->device != nullptr ? *node->device
                                                                                    : s.tree.serverDevice());
    kj::Vector<kj::Promise<std::size_t>> sent;
    for (auto& [number, connection] : s.connections) {
      auto range = connection->subscriptions.equal_range(path);
      for (auto it = range.first; it != range.second; ++it) {
        sent.add(s.sendBatches(number, it->second.id, BatchSender(it->second.handle), path, start, count, perBatch));
      }
    }
    return kj::joinPromises(sent.releaseAsArray()).then([](kj::Array<std::size_t>&& taken) {
      std::size_t total = 0;
      for (const std::size_t batches : taken) total += batches;
      return total;
    });
  });
}

uint64_t CapnpServerSim::sampleStep(const std::string& path) const {
  return impl_->onServer([this, path = toLower(path)] { return impl_->sampleStep(path); });
}

std::vector<std::string> CapnpServerSim::subscriptions() const {
  return impl_->onServer([this] {
    std::vector<std::string> paths;
    for (const auto& [number, connection] : impl_->connections) {
      for (const auto& entry : connection->subscriptions) paths.push_back(entry.first);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  });
}

std::vector<std::string> CapnpServerSim::refusals() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->refusals;
}

}  // namespace quvane::sim
