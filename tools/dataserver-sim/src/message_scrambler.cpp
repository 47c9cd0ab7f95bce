#include "quvane/dataserver_sim/message_scrambler.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "byte_order.hpp"

namespace quvane::sim {

namespace {

using Bytes = std::vector<uint8_t>;

// A flip that strays over the whole message changes one byte in this many.
constexpr std::size_t kSprinkleStride = 50;

/// Bytes before the first segment: the segment count and sizes, padded to a word.
std::size_t framingBytes(const Bytes& message, bool capnpFraming) {
  if (!capnpFraming || message.size() < 4) return std::min<std::size_t>(message.size(), 16);
  const uint64_t segments = uint64_t{littleEndian32(message.data())} + 1;
  const uint64_t table = 4 + 4 * segments + (segments % 2 == 0 ? 4 : 0);
  return static_cast<std::size_t>(std::min<uint64_t>(table, message.size()));
}

/// Words that read as a struct, list or capability pointer of modest size.
bool looksLikePointer(uint64_t word) {
  if (word == 0) return false;
  const uint64_t upper = word >> 32;
  switch (word & 3) {
    case 0: return (upper & 0xffff) < 64 && (upper >> 16) < 64;  // data words, pointer count
    case 1: return true;                                          // any element size and count
    case 3: return (word & 0xfffffffcu) == 0 && upper < 1024;     // a capability's index
    default: return false;                                        // far pointers are rare here
  }
}

/// The offsets where a change of the region may start; empty when the message has no such place.
std::vector<std::size_t> placesOf(ScrambleRegion region, const Bytes& message, bool capnpFraming) {
  const std::size_t header = framingBytes(message, capnpFraming);
  std::vector<std::size_t> places;
  switch (region) {
    case ScrambleRegion::framing:
      for (std::size_t i = 0; i < header; ++i) places.push_back(i);
      break;
    case ScrambleRegion::pointers:
      if (!capnpFraming) break;
      for (std::size_t at = header; at + 8 <= message.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, message.data() + at, sizeof word);
        if (looksLikePointer(word)) places.push_back(at);
      }
      break;
    case ScrambleRegion::text: {
      // Node paths, of metadata and requests: printable runs from a "/" to the text's closing NUL.
      std::size_t start = header;
      for (std::size_t i = header; i < message.size(); ++i) {
        if (std::isprint(message[i]) != 0) continue;
        if (message[i] == 0 && i - start >= 4 && message[start] == '/') {
          for (std::size_t j = start; j < i; ++j) places.push_back(j);
        }
        start = i + 1;
      }
      break;
    }
    case ScrambleRegion::values: {
      // Every other byte of the segments: the call's own numbers (question, interface, method) as
      // much as a streamed value's records.
      std::vector<bool> taken(message.size(), false);
      for (const ScrambleRegion other : {ScrambleRegion::pointers, ScrambleRegion::text}) {
        for (const std::size_t at : placesOf(other, message, capnpFraming)) {
          const std::size_t span = other == ScrambleRegion::pointers ? 8 : 1;
          for (std::size_t i = at; i < std::min(at + span, message.size()); ++i) taken[i] = true;
        }
      }
      for (std::size_t i = header; i < message.size(); ++i) {
        if (!taken[i]) places.push_back(i);
      }
      break;
    }
  }
  return places;
}

}  // namespace

const char* scrambleKindName(ScrambleKind kind) {
  switch (kind) {
    case ScrambleKind::flip: return "flip";
    case ScrambleKind::drop: return "drop";
    case ScrambleKind::repeat: return "repeat";
    case ScrambleKind::truncate: return "truncate";
  }
  return "?";
}

const char* scrambleRegionName(ScrambleRegion region) {
  switch (region) {
    case ScrambleRegion::framing: return "framing";
    case ScrambleRegion::pointers: return "pointers";
    case ScrambleRegion::text: return "text";
    case ScrambleRegion::values: return "values";
  }
  return "?";
}

MessageScrambler::MessageScrambler(uint64_t seed) : random_(seed) {}

uint64_t MessageScrambler::below(uint64_t bound) {
  return bound == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, bound - 1)(random_);
}

std::string Scramble::describe() const {
  std::string said = std::string(scrambleKindName(kind)) + " at " + scrambleRegionName(region) +
                     (anywhere ? " (none in it: anywhere)" : "");
  if (size == 0) return said + ": the message is empty, sent as it was";
  switch (kind) {
    case ScrambleKind::flip:
      said += stride != 0 ? ", one byte in " + std::to_string(stride) + " from byte " + std::to_string(at) + " on (" +
                                std::to_string(length) + " bytes)"
                          : ", " + std::to_string(length) + " byte(s) at byte " + std::to_string(at);
      break;
    case ScrambleKind::drop:
    case ScrambleKind::repeat:
      said += ", " + std::to_string(length) + " byte(s) at byte " + std::to_string(at);
      break;
    case ScrambleKind::truncate:
      said += " at byte " + std::to_string(at);
      break;
  }
  return said + " of a " + std::to_string(size) + "-byte message";
}

Scramble MessageScrambler::apply(Bytes& message, bool capnpFraming) {
  Scramble done;
  done.kind = static_cast<ScrambleKind>(below(4));
  done.region = static_cast<ScrambleRegion>(below(4));
  done.size = message.size();
  const std::size_t size = done.size;
  std::vector<std::size_t> places = placesOf(done.region, message, capnpFraming);
  // A message without such a place (a short answer is all pointers) is changed anywhere.
  done.anywhere = places.empty();
  if (done.anywhere) {
    for (std::size_t i = 0; i < size; ++i) places.push_back(i);
  }
  if (places.empty()) return done;
  const std::size_t at = places[below(places.size())];
  done.at = at;
  // One byte, a few, a stretch, or everything to the end.
  const uint64_t lengthClass = below(10);
  std::size_t length = lengthClass < 4 ? 1 : lengthClass < 7 ? 2 + below(7) : lengthClass < 9 ? 9 + below(56) : size;
  length = std::min(length, size - at);
  const auto nonZero = [this] { return static_cast<uint8_t>(1 + below(255)); };
  switch (done.kind) {
    case ScrambleKind::flip:
      if (below(10) < 3) {
        done.stride = kSprinkleStride;
        length = 0;
        for (std::size_t i = at; i < size; i += kSprinkleStride, ++length) message[i] ^= nonZero();
        break;
      }
      length = std::min<std::size_t>(length, 4);
      for (std::size_t i = at; i < at + length; ++i) message[i] ^= nonZero();
      break;
    case ScrambleKind::drop:
      message.erase(message.begin() + static_cast<std::ptrdiff_t>(at),
                    message.begin() + static_cast<std::ptrdiff_t>(at + length));
      break;
    case ScrambleKind::repeat: {
      const Bytes copy(message.begin() + static_cast<std::ptrdiff_t>(at),
                       message.begin() + static_cast<std::ptrdiff_t>(at + length));
      message.insert(message.begin() + static_cast<std::ptrdiff_t>(at + length), copy.begin(), copy.end());
      break;
    }
    case ScrambleKind::truncate:
      length = size - at;
      message.resize(at);
      break;
  }
  done.length = length;
  return done;
}

}  // namespace quvane::sim
