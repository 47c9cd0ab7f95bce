#pragma once

// Frames of the binary message protocol (docs/binmsg-protocol.md): an 8-byte little-endian header
// (message code, reference number, payload length) and a payload of typed fields. Kept free of any
// socket so that both ends and the fuzz target drive the same checks.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quvane/connection/value_size.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::binmsg {

static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 8;
/// Largest payload either side accepts; a longer frame ends the connection. It holds a value of the
/// largest size a set may carry together with its path and the fields beside it.
inline constexpr uint32_t kMaxFramePayload = static_cast<uint32_t>(kMaxValueBytes) + (1u << 20);

/// Message codes; a request's reply has the request's code plus 1.
enum class MessageCode : uint16_t {
  error = 1,
  connect = 2,
  listNodes = 4,
  listNodesJson = 6,
  getNodes = 8,
  getDouble = 10,
  getInteger = 12,
  getComplex = 14,
  getBytes = 16,
  getSample = 18,
  setDouble = 20,
  setInteger = 22,
  setComplex = 24,
  setBytes = 26,
  setString = 28,
  setVector = 30,
  subscribe = 32,
  unsubscribe = 34,
  asyncSubscribe = 36,
  asyncUnsubscribe = 38,
  getAsPollData = 40,
  asyncGetAsPollData = 42,
  sync = 44,
  updateDevices = 46,
  transactionBegin = 48,
  transactionEnd = 50,
  transactionEndReply = 51,
  transactionEndAlt = 53,
  echoDevice = 54,
  connectDevice = 56,
  disconnectDevice = 58,
  pollData = 64,
};

constexpr uint16_t code(MessageCode message) noexcept { return static_cast<uint16_t>(message); }
/// The code of the success reply to a request (51 for both transaction ends).
constexpr uint16_t replyCode(MessageCode request) noexcept {
  return request == MessageCode::transactionEndAlt ? code(MessageCode::transactionEndReply) : code(request) + 1;
}
/// The message's name for texts ("GET_DOUBLE"); "code N" for a code the protocol does not have.
std::string messageName(uint16_t code);

struct FrameHeader {
  uint16_t code = 0;
  uint16_t reference = 0;
  uint32_t length = 0;
};

/// A frame whose payload lies elsewhere (in a receive buffer or a queue).
struct FrameView {
  FrameHeader header;
  std::span<const uint8_t> payload;
};

/// Data from the peer that breaks the protocol. The extended text names what was wrong; `detail`
/// gives that text alone. Its code is that of an invalid connection: the peer, not a command on
/// the server, failed.
class MalformedMessageException : public ClientException {
 public:
  explicit MalformedMessageException(const std::string& detail);
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

/// A frame header announcing more than kMaxFramePayload: the stream cannot be followed further.
class OversizedFrameException : public ApiConnectionException {
 public:
  explicit OversizedFrameException(uint32_t length);
};

/// The header at the start of `bytes`, or nothing when fewer than 8 bytes are there. Raises
/// OversizedFrameException for a payload length above the limit.
std::optional<FrameHeader> decodeFrameHeader(std::span<const uint8_t> bytes);

/// Reads the fields of one payload in order; every read is checked against the bytes left, and
/// a failed check raises MalformedMessageException naming the message and the field. The reader
/// keeps a view of `context`, which must outlive it: a temporary text is refused at compile time
/// (one once left the simulated server quoting freed memory in every malformed-request error).
class PayloadReader {
 public:
  PayloadReader(std::span<const uint8_t> payload, std::string_view context) noexcept
      : data_(payload), context_(context) {}
  PayloadReader(std::span<const uint8_t> payload, const char* context) noexcept
      : PayloadReader(payload, std::string_view(context)) {}
  PayloadReader(std::span<const uint8_t> payload, std::string&& context) = delete;

  uint8_t u8(std::string_view field);
  uint16_t u16(std::string_view field);
  uint32_t u32(std::string_view field);
  uint64_t u64(std::string_view field);
  int64_t i64(std::string_view field);
  double f64(std::string_view field);
  /// A length-prefixed text; the view points into the payload.
  std::string_view str(std::string_view field);
  /// A length-prefixed byte string; the span points into the payload.
  std::span<const uint8_t> bytes(std::string_view field);
  /// A count of repeated items of at least `minItemSize` bytes each, checked against the bytes
  /// left so that nothing is allocated for items that cannot be there.
  uint32_t count(std::string_view field, std::size_t minItemSize);

  std::size_t remaining() const noexcept { return data_.size() - position_; }
  /// Raises when bytes are left over.
  void finish();

  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::span<const uint8_t> take(std::size_t size, std::string_view field);

  std::span<const uint8_t> data_;
  std::size_t position_ = 0;
  std::string_view context_;
};

/// Builds one frame, header included, in a single buffer ready to be sent.
class FrameBuilder {
 public:
  FrameBuilder(uint16_t code, uint16_t reference);
  FrameBuilder(MessageCode message, uint16_t reference) : FrameBuilder(binmsg::code(message), reference) {}

  FrameBuilder& u8(uint8_t value) { return put(&value, sizeof value); }
  FrameBuilder& u16(uint16_t value) { return put(&value, sizeof value); }
  FrameBuilder& u32(uint32_t value) { return put(&value, sizeof value); }
  FrameBuilder& u64(uint64_t value) { return put(&value, sizeof value); }
  FrameBuilder& i64(int64_t value) { return put(&value, sizeof value); }
  FrameBuilder& f64(double value) { return put(&value, sizeof value); }
  /// Raises ApiLengthException for a text longer than a payload can be.
  FrameBuilder& str(std::string_view text);
  FrameBuilder& bytes(std::span<const uint8_t> data);
  /// Bytes without a length prefix.
  FrameBuilder& raw(std::span<const uint8_t> data) { return put(data.data(), data.size()); }
  /// Makes room for `size` more bytes and returns where they go.
  uint8_t* extend(std::size_t size);

  void setReference(uint16_t reference) noexcept;
  std::size_t payloadSize() const noexcept { return buffer_.size() - kFrameHeaderSize; }
  /// The frame; raises ApiLengthException when the payload exceeds kMaxFramePayload.
  std::vector<uint8_t> finish() &&;

 private:
  FrameBuilder& put(const void* data, std::size_t size);

  std::vector<uint8_t> buffer_;
};

}  // namespace quvane::binmsg
