// Arbitrary Cap'n Proto messages, as a data server could send them, through the reply decoders,
// the lazy events of a getValues reply, the stream values and the event filling. Every input is
// read with the client's limits; a refusal is an exception of the QVException family or a KJ
// exception of the message reader, never a crash, an over-read or an allocation the input chose.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/async.h>

#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/lazy_node_event.hpp"
#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

#include "filled_event_check.hpp"

namespace {

using namespace quvane;

// The client's reader limits for data-server messages.
capnp::ReaderOptions limits() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 125000000;
  options.nestingLimit = 64;
  return options;
}

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const QVException&) {
  } catch (const kj::Exception&) {
  }
}

/// Owns the message of a Response made without an RPC system.
class MessageHook final : public capnp::ResponseHook {
 public:
  explicit MessageHook(kj::Own<capnp::MessageReader> message) : message_(kj::mv(message)) {}

 private:
  kj::Own<capnp::MessageReader> message_;
};

QVEvent& event() {
  static auto* instance = new QVEvent;
  return *instance;
}

kj::WaitScope& waitScope() {
  static auto* loop = new kj::EventLoop;
  static auto* scope = new kj::WaitScope(*loop);
  return *scope;
}

void replies(kj::ArrayPtr<const capnp::word> words) {
  // Each reader gets its own message: the traversal limit is spent per message.
  const auto read = [&]() { return kj::heap<capnp::FlatArrayMessageReader>(words, limits()); };
  guarded([&] { toNodePaths(read()->getRoot<quvane_capnp::Session::ListNodesResults>()); });
  guarded([&] { toJsonString(read()->getRoot<quvane_capnp::Session::ListNodesJsonResults>()); });
  guarded([&] { checkResult(read()->getRoot<quvane_capnp::Session::SetValueResults>()); });
  guarded([&] { fromCapnp(read()->getRoot<quvane_capnp::KernelDescriptor>()); });
  guarded([&] { getIntegerValue(read()->getRoot<quvane_capnp::Session::GetValuesResults>()); });
  guarded([&] { getComplexValue(read()->getRoot<quvane_capnp::Session::GetValuesResults>()); });
  guarded([&] { getBinaryValue(read()->getRoot<quvane_capnp::Session::GetValuesResults>()); });

  // The lazy events of a getValues reply, each read until it has nothing more.
  guarded([&] {
    kj_asio::GarbageCollector collector;
    auto message = read();
    const auto root = message->getRoot<quvane_capnp::Session::GetValuesResults>();
    auto events = toLazyNodeEvents(GetValuesResponse(root, kj::heap<MessageHook>(kj::mv(message))), collector);
    for (auto& lazy : events) {
      for (int block = 0; block < 64 && lazy->hasMoreData(); ++block) {
        try {
          lazy->fillEvent(event());
        } catch (const QVException&) {
          break;
        }
      }
    }
    events.clear();
    waitScope().poll();
  });
}

void streamedValues(kj::ArrayPtr<const capnp::word> words) {
  guarded([&] {
    capnp::FlatArrayMessageReader message(words, limits());
    const auto values = message.getRoot<quvane_capnp::StreamingHandle::SendValuesParams>().getValues();
    if (isEmptyStructList<quvane_capnp::AnnotatedValue>(values)) {
      return;  // refused by the subscription server
    }
    // Queued as the fair queue keeps them: private copies, drained event by event.
    std::deque<std::unique_ptr<StreamValue>> queue;
    for (const auto value : values) {
      queue.push_back(std::make_unique<OwnedStreamValue>(value));
      guarded([&] {
        StreamValueView view(value);
        fillEventFromValue(view, event());
        fuzz::checkFilledEvent(event());
      });
    }
    for (int filled = 0; filled < 4096 && !queue.empty(); ++filled) {
      std::size_t used = 0;
      try {
        used = fillEventFromStreamValues("/dev1/fuzz", queue.begin(), queue.end(), event());
        fuzz::checkFilledEvent(event());
      } catch (const QVException&) {
        used = 1;  // a value that cannot be delivered is dropped
      }
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(used));
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Messages are read from whole, aligned words, as the RPC layer hands them over.
  auto words = kj::heapArray<capnp::word>(size / sizeof(capnp::word));
  std::memcpy(words.begin(), data, words.asBytes().size());
  replies(words);
  streamedValues(words);
  return 0;
}
