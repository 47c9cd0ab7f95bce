#pragma once

// Builds replies and values of the session protocol in memory, including ones that break the
// schema (unknown union tags, short data sections), as a data server could send them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <capnp/any.h>
#include <capnp/capability.h>
#include <capnp/message.h>

#include "quvane/capnp/session_schema.hpp"

namespace quvane::test {

/// Owns the message of a Response made without an RPC system.
class MessageResponseHook final : public capnp::ResponseHook {
 public:
  explicit MessageResponseHook(kj::Own<capnp::MessageBuilder> message) : message_(kj::mv(message)) {}

 private:
  kj::Own<capnp::MessageBuilder> message_;
};

/// A message whose root is a T, and the Response of it once built.
template <typename T>
class ReplyBuilder {
 public:
  ReplyBuilder() : message_(kj::heap<capnp::MallocMessageBuilder>()), root_(message_->initRoot<T>()) {}

  typename T::Builder root() { return root_; }
  capnp::Response<T> response() && {
    auto reader = root_.asReader();
    return capnp::Response<T>(reader, kj::heap<MessageResponseHook>(kj::mv(message_)));
  }

 private:
  kj::Own<capnp::MallocMessageBuilder> message_;
  typename T::Builder root_;
};

/// Writes a union tag that the schema does not know.
template <typename Builder>
void setRawTag(Builder builder, std::size_t byteOffset, uint16_t tag) {
  auto data = capnp::AnyStruct::Builder(kj::mv(builder)).getDataSection();
  std::memcpy(data.begin() + byteOffset, &tag, sizeof tag);
}

/// Fills an AnnotatedValue with path and timestamp; returns its Value to fill.
inline quvane_capnp::Value::Builder annotate(quvane_capnp::AnnotatedValue::Builder value, const std::string& path,
                                             uint64_t timestamp) {
  auto metadata = value.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(timestamp);
  return value.initValue();
}

/// A Value of `words` data words and one pointer in place of the schema's two words.
inline capnp::AnyStruct::Builder shortValue(quvane_capnp::AnnotatedValue::Builder value, uint16_t words) {
  return capnp::AnyStruct::Builder(kj::mv(value)).getPointerSection()[1].initAsAnyStruct(words, 1);
}

}  // namespace quvane::test
