#include "quvane/binmsg/frame.hpp"

#include <cstring>
#include <limits>

namespace quvane::binmsg {

std::string messageName(uint16_t value) {
  switch (static_cast<MessageCode>(value)) {
    case MessageCode::error: return "ERROR";
    case MessageCode::connect: return "CONNECT";
    case MessageCode::listNodes: return "LIST_NODES";
    case MessageCode::listNodesJson: return "LIST_NODES_JSON";
    case MessageCode::getNodes: return "GET_NODES";
    case MessageCode::getDouble: return "GET_DOUBLE";
    case MessageCode::getInteger: return "GET_INTEGER";
    case MessageCode::getComplex: return "GET_COMPLEX";
    case MessageCode::getBytes: return "GET_BYTES";
    case MessageCode::getSample: return "GET_SAMPLE";
    case MessageCode::setDouble: return "SET_DOUBLE";
    case MessageCode::setInteger: return "SET_INTEGER";
    case MessageCode::setComplex: return "SET_COMPLEX";
    case MessageCode::setBytes: return "SET_BYTES";
    case MessageCode::setString: return "SET_STRING";
    case MessageCode::setVector: return "SET_VECTOR";
    case MessageCode::subscribe: return "SUBSCRIBE";
    case MessageCode::unsubscribe: return "UNSUBSCRIBE";
    case MessageCode::asyncSubscribe: return "ASYNC_SUBSCRIBE";
    case MessageCode::asyncUnsubscribe: return "ASYNC_UNSUBSCRIBE";
    case MessageCode::getAsPollData: return "GET_AS_POLL_DATA";
    case MessageCode::asyncGetAsPollData: return "ASYNC_GET_AS_POLL_DATA";
    case MessageCode::sync: return "SYNC";
    case MessageCode::updateDevices: return "UPDATE_DEVICES";
    case MessageCode::transactionBegin: return "TRANSACTION_BEGIN";
    case MessageCode::transactionEnd: return "TRANSACTION_END";
    case MessageCode::transactionEndReply: return "TRANSACTION_END reply";
    case MessageCode::transactionEndAlt: return "TRANSACTION_END_ALT";
    case MessageCode::echoDevice: return "ECHO_DEVICE";
    case MessageCode::connectDevice: return "CONNECT_DEVICE";
    case MessageCode::disconnectDevice: return "DISCONNECT_DEVICE";
    case MessageCode::pollData: return "POLL_DATA";
  }
  if (value % 2 == 1 && value > 1 && value < code(MessageCode::pollData)) {
    const std::string request = messageName(static_cast<uint16_t>(value - 1));
    if (request.rfind("code ", 0) != 0) {
      return request + " reply";
    }
  }
  return "code " + std::to_string(value);
}

MalformedMessageException::MalformedMessageException(const std::string& detail)
    : ClientException("QVAPIMalformedMessageException", QV_ERROR_CONNECTION, "Malformed message: " + detail),
      detail_(detail) {}

OversizedFrameException::OversizedFrameException(uint32_t length)
    : ApiConnectionException("Received a frame of " + std::to_string(length) +
                             " bytes, more than the limit of " + std::to_string(kMaxFramePayload) +
                             " bytes; the connection is closed.") {}

std::optional<FrameHeader> decodeFrameHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderSize) {
    return std::nullopt;
  }
  FrameHeader header;
  std::memcpy(&header.code, bytes.data(), 2);
  std::memcpy(&header.reference, bytes.data() + 2, 2);
  std::memcpy(&header.length, bytes.data() + 4, 4);
  if (header.length > kMaxFramePayload) {
    QV_THROW(OversizedFrameException(header.length));
  }
  return header;
}

void PayloadReader::fail(const std::string& what) const {
  QV_THROW(MalformedMessageException(std::string(context_) + ": " + what));
}

std::span<const uint8_t> PayloadReader::take(std::size_t size, std::string_view field) {
  if (size > remaining()) {
    fail("field '" + std::string(field) + "' needs " + std::to_string(size) + " bytes, only " +
         std::to_string(remaining()) + " left");
  }
  const auto part = data_.subspan(position_, size);
  position_ += size;
  return part;
}

uint8_t PayloadReader::u8(std::string_view field) { return take(1, field)[0]; }

uint16_t PayloadReader::u16(std::string_view field) {
  uint16_t value;
  std::memcpy(&value, take(sizeof value, field).data(), sizeof value);
  return value;
}

uint32_t PayloadReader::u32(std::string_view field) {
  uint32_t value;
  std::memcpy(&value, take(sizeof value, field).data(), sizeof value);
  return value;
}

uint64_t PayloadReader::u64(std::string_view field) {
  uint64_t value;
  std::memcpy(&value, take(sizeof value, field).data(), sizeof value);
  return value;
}

int64_t PayloadReader::i64(std::string_view field) {
  int64_t value;
  std::memcpy(&value, take(sizeof value, field).data(), sizeof value);
  return value;
}

double PayloadReader::f64(std::string_view field) {
  double value;
  std::memcpy(&value, take(sizeof value, field).data(), sizeof value);
  return value;
}

std::string_view PayloadReader::str(std::string_view field) {
  const auto part = bytes(field);
  return {reinterpret_cast<const char*>(part.data()), part.size()};
}

std::span<const uint8_t> PayloadReader::bytes(std::string_view field) {
  const uint32_t length = u32(field);
  return take(length, field);
}

uint32_t PayloadReader::count(std::string_view field, std::size_t minItemSize) {
  const uint32_t n = u32(field);
  if (minItemSize != 0 && n > remaining() / minItemSize) {
    fail("count " + std::to_string(n) + " of '" + std::string(field) + "' cannot fit in the " +
         std::to_string(remaining()) + " bytes left");
  }
  return n;
}

void PayloadReader::finish() {
  if (remaining() != 0) {
    fail(std::to_string(remaining()) + " bytes left over after the last field");
  }
}

FrameBuilder::FrameBuilder(uint16_t code, uint16_t reference) {
  buffer_.reserve(64);
  buffer_.resize(kFrameHeaderSize);
  std::memcpy(buffer_.data(), &code, 2);
  setReference(reference);
}

void FrameBuilder::setReference(uint16_t reference) noexcept { std::memcpy(buffer_.data() + 2, &reference, 2); }

FrameBuilder& FrameBuilder::put(const void* data, std::size_t size) {
  if (size != 0) {
    std::memcpy(extend(size), data, size);
  }
  return *this;
}

uint8_t* FrameBuilder::extend(std::size_t size) {
  const std::size_t old = buffer_.size();
  buffer_.resize(old + size);
  return buffer_.data() + old;
}

FrameBuilder& FrameBuilder::str(std::string_view text) {
  return bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

FrameBuilder& FrameBuilder::bytes(std::span<const uint8_t> data) {
  if (data.size() > kMaxFramePayload) {
    QV_THROW(ApiLengthException("A field of " + std::to_string(data.size()) +
                                " bytes does not fit into one message (at most " +
                                std::to_string(kMaxFramePayload) + " bytes)."));
  }
  u32(static_cast<uint32_t>(data.size()));
  return put(data.data(), data.size());
}

std::vector<uint8_t> FrameBuilder::finish() && {
  const std::size_t length = payloadSize();
  if (length > kMaxFramePayload) {
    QV_THROW(ApiLengthException("A message of " + std::to_string(length) + " bytes exceeds the limit of " +
                                std::to_string(kMaxFramePayload) + " bytes."));
  }
  const auto length32 = static_cast<uint32_t>(length);
  std::memcpy(buffer_.data() + 4, &length32, 4);
  return std::move(buffer_);
}

}  // namespace quvane::binmsg
