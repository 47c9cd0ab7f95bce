#pragma once

// Decoding of what a data server sends back: ERROR replies, path lists, poll data, getNodes and
// sync replies. Every decoder checks the whole payload before it hands anything out.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvane/binmsg/frame.hpp"

struct QVEvent;

namespace quvane::binmsg {

struct ErrorReply {
  uint32_t resultCode = 0;
  std::string text;
};

ErrorReply decodeErrorReply(std::span<const uint8_t> payload, std::string_view context);

/// Raises what an ERROR reply stands for: ApiNotFoundException for 0x4003 (naming `path`, or the
/// server's text when there is no path), ApiServerException with the code and text otherwise.
[[noreturn]] void throwErrorReply(std::span<const uint8_t> payload, std::string_view context,
                                  const std::string& path);

/// A u32 count followed by that many texts.
std::vector<std::string> readPathList(PayloadReader& reader);

/// A POLL_DATA payload into the caller's event; see `fillEvent` for what is checked.
void decodePollData(std::span<const uint8_t> payload, QVEvent& event);
/// As above; with `keepSamples` the records of a demodulator-sample event are not copied but
/// returned, still in the payload. Otherwise nothing is returned.
std::span<const uint8_t> decodePollData(std::span<const uint8_t> payload, QVEvent& event, bool keepSamples);

/// An event kept as received, its records checked only when it is written into an event.
struct ReceivedEvent {
  uint32_t valueType = 0;
  uint32_t count = 0;
  std::string path;
  std::vector<uint8_t> data;
};

std::vector<ReceivedEvent> decodeGetNodesReply(std::span<const uint8_t> payload, std::string_view context);

/// Device serial and timestamp per device.
std::vector<std::pair<std::string, uint64_t>> decodeSyncReply(std::span<const uint8_t> payload,
                                                              std::string_view context);

}  // namespace quvane::binmsg
