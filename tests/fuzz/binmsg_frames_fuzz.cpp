// Feeds an arbitrary byte stream to the client's side of the binary message protocol, as a server
// could send it: the hello block, then frames. Every frame goes through each reply decoder and the
// poll data decoder, and every getNodes event is written into an event. A decoder may refuse bytes
// only with a QVException; nothing it writes may lie outside the event.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "filled_event_check.hpp"
#include "fuzz_support.hpp"
#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/binmsg/replies.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace {

using namespace quvane;
using namespace quvane::binmsg;
using fuzz::refusedOnlyAsQVException;

QVEvent event;

void decodeFrame(std::span<const uint8_t> payload) {
  refusedOnlyAsQVException([&] { decodeErrorReply(payload, "ERROR"); });
  refusedOnlyAsQVException([&] { throwErrorReply(payload, "ERROR", "/dev1/x"); });
  refusedOnlyAsQVException([&] {
    PayloadReader reader(payload, "LIST_NODES reply");
    readPathList(reader);
    reader.finish();
  });
  refusedOnlyAsQVException([&] { decodeSyncReply(payload, "SYNC reply"); });
  refusedOnlyAsQVException([&] {
    event.valueType = 0;
    decodePollData(payload, event);
    fuzz::checkFilledEvent(event);
  });
  refusedOnlyAsQVException([&] {
    for (const ReceivedEvent& value : decodeGetNodesReply(payload, "GET_NODES reply")) {
      event.valueType = 0;
      refusedOnlyAsQVException([&] {
        fillEvent(EventView{value.valueType, value.count, value.path, value.data}, event);
        fuzz::checkFilledEvent(event);
      });
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> stream(data, size);
  const std::size_t hello = std::min(stream.size(), kHelloSize);
  refusedOnlyAsQVException(
      [&] { parseHello(std::string_view(reinterpret_cast<const char*>(stream.data()), hello)); });
  stream = stream.subspan(hello);
  while (true) {
    std::optional<FrameHeader> header;
    try {
      header = decodeFrameHeader(stream);
    } catch (const QVException&) {
      return 0;  // an oversized frame ends the connection
    }
    if (!header || stream.size() - kFrameHeaderSize < header->length) {
      return 0;
    }
    decodeFrame(stream.subspan(kFrameHeaderSize, header->length));
    stream = stream.subspan(kFrameHeaderSize + header->length);
  }
}
