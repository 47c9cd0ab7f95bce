#pragma once

// Received values held for polling. A stream value wraps one AnnotatedValue and counts the payload
// bytes already copied into events, so that a value too large for one event (a long vector)
// continues in the next one. A Sink is what the receiving side hands each value to.

#include <cstdint>
#include <string>

#include <kj/memory.h>

#include "quvane/capnp/session_schema.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane {

/// Receives values one by one. A reader handed to `push` is valid only during the call: an
/// implementation that keeps the value copies it.
template <typename T>
class Sink {
 public:
  virtual void push(T value) = 0;
  /// Values of `path` that arrived but could not be taken: a receiver that reports losses counts
  /// them there.
  virtual void lose(const std::string& path, uint64_t values) {
    (void)path;
    (void)values;
  }
  virtual ~Sink() = default;
};

using AnnotatedValueSink = Sink<quvane_capnp::AnnotatedValue::Reader>;

/// Payload bytes of a value: 8 for an integer or double (also for a Value too short for its
/// discriminant), 16 for a complex number, the text's length, the vector's byte size. QVException
/// for an unknown alternative.
uint64_t payloadSize(quvane_capnp::Value::Reader value);

class StreamValue {
 public:
  virtual const quvane_capnp::AnnotatedValue::Reader& reader() const = 0;
  virtual ~StreamValue() = default;

  uint64_t consumedBytes() const noexcept { return consumed_; }
  void addConsumedBytes(uint64_t bytes) noexcept { consumed_ += bytes; }
  /// True without a Value, or once the consumed bytes reach the payload size.
  bool isConsumed() const;

 private:
  uint64_t consumed_ = 0;
};

/// A value whose message outlives the view (the values of a getValues reply).
class StreamValueView final : public StreamValue {
 public:
  explicit StreamValueView(quvane_capnp::AnnotatedValue::Reader reader) : reader_(reader) {}
  const quvane_capnp::AnnotatedValue::Reader& reader() const override { return reader_; }

 private:
  quvane_capnp::AnnotatedValue::Reader reader_;
};

/// A private deep copy of a value, independent of the message it arrived in.
class OwnedStreamValue : public StreamValue {
 public:
  explicit OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader);
  const quvane_capnp::AnnotatedValue::Reader& reader() const override { return **copy_; }

 private:
  DestructorCatcher<kj::Own<quvane_capnp::AnnotatedValue::Reader>> copy_;
};

namespace detail {
/// A queued value with the bytes of every value its queue accepted before it, so that the bytes a
/// queue holds are one subtraction away.
class OwnedStreamValueWithCumulativeSize : public OwnedStreamValue {
 public:
  OwnedStreamValueWithCumulativeSize(quvane_capnp::AnnotatedValue::Reader reader, uint64_t cumulative)
      : OwnedStreamValue(reader), cumulativeSize(cumulative) {}

  uint64_t cumulativeSize;
};
}  // namespace detail

}  // namespace quvane
