#include "quvane/binmsg/replies.hpp"

#include "quvane/binmsg/event_codec.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"

namespace quvane::binmsg {

ErrorReply decodeErrorReply(std::span<const uint8_t> payload, std::string_view context) {
  PayloadReader reader(payload, context);
  ErrorReply reply;
  reply.resultCode = reader.u32("result code");
  reply.text = reader.str("text");
  reader.finish();
  return reply;
}

void throwErrorReply(std::span<const uint8_t> payload, std::string_view context, const std::string& path) {
  const ErrorReply reply = decodeErrorReply(payload, context);
  if (reply.resultCode == QV_WARNING_NOTFOUND) {
    QV_THROW(ApiNotFoundException(path.empty() ? reply.text : path));
  }
  QV_THROW(ApiServerException(static_cast<int32_t>(reply.resultCode), reply.text));
}

std::vector<std::string> readPathList(PayloadReader& reader) {
  const uint32_t n = reader.count("path count", sizeof(uint32_t));
  std::vector<std::string> paths;
  paths.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    paths.emplace_back(reader.str("path"));
  }
  return paths;
}

void decodePollData(std::span<const uint8_t> payload, QVEvent& event) { decodePollData(payload, event, false); }

std::span<const uint8_t> decodePollData(std::span<const uint8_t> payload, QVEvent& event, bool keepSamples) {
  PayloadReader reader(payload, "POLL_DATA");
  const EventView view = readEvent(reader);
  reader.finish();
  if (!keepSamples) {
    fillEvent(view, event);
    return {};
  }
  return fillEventKeepingSamples(view, event) ? view.data : std::span<const uint8_t>{};
}

std::vector<ReceivedEvent> decodeGetNodesReply(std::span<const uint8_t> payload, std::string_view context) {
  PayloadReader reader(payload, context);
  const uint32_t n = reader.count("event count", kMinEncodedEventSize);
  std::vector<ReceivedEvent> events;
  events.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const EventView view = readEvent(reader);
    events.push_back(ReceivedEvent{view.valueType, view.count, std::string(view.path),
                                   std::vector<uint8_t>(view.data.begin(), view.data.end())});
  }
  reader.finish();
  return events;
}

std::vector<std::pair<std::string, uint64_t>> decodeSyncReply(std::span<const uint8_t> payload,
                                                              std::string_view context) {
  PayloadReader reader(payload, context);
  const uint32_t n = reader.count("device count", sizeof(uint32_t) + sizeof(uint64_t));
  std::vector<std::pair<std::string, uint64_t>> devices;
  devices.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string serial(reader.str("device"));
    devices.emplace_back(std::move(serial), reader.u64("timestamp"));
  }
  reader.finish();
  return devices;
}

}  // namespace quvane::binmsg
