#pragma once

// The value an expression has while the program is compiled: a number, flag or text (a literal,
// a constant, a folded expression, a waveform's name), or none when it exists only in a register.
// Conversions are exact or fail; none of them changes the value.

#include <cstdint>
#include <string>
#include <variant>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

class ValueException : public MessageException {
 public:
  explicit ValueException(std::string message)
      : MessageException(std::move(message), "Value Exception") {}
};

class Value {
 public:
  // Kind codes; each names one alternative of the data.
  static constexpr int32_t kindNone = 0;
  static constexpr int32_t kindInt = 1;
  static constexpr int32_t kindUint = 2;
  static constexpr int32_t kindBool = 3;
  static constexpr int32_t kindDouble = 4;
  static constexpr int32_t kindString = 5;

  using Data = std::variant<int, unsigned int, bool, double, std::string>;

  Value() = default;
  Value(int value) : kind_(kindInt), data_(value) {}
  Value(unsigned int value) : kind_(kindUint), data_(value) {}
  Value(bool value) : kind_(kindBool), data_(value) {}
  Value(double value) : kind_(kindDouble), data_(value) {}
  Value(std::string value) : kind_(kindString), data_(std::move(value)) {}
  // Without it a literal text would silently become the bool true.
  Value(const char* value) : Value(std::string(value)) {}

  int32_t kind() const { return kind_; }
  const Data& data() const { return data_; }

  /// Text form; a double in fixed notation with six decimals.
  std::string toString() const;
  /// Range-checked; a double is truncated toward zero, a text is read in base 10 and cut to 32 bits.
  uint32_t toUint() const;
  double toDouble() const;
  /// Range-checked; a double or uint beyond the signed range gives the same 32 bits read as signed.
  int32_t toInt() const;
  /// A double below 2^-52 in magnitude is false; a text is true only when it is "true".
  bool toBool() const;
  /// False for different kinds; doubles compare with an absolute tolerance of 2^-52.
  bool operator==(const Value& other) const;

 private:
  int32_t kind_ = kindNone;
  Data data_{0};
};

}  // namespace quvane::kadrel
