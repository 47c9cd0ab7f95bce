#include "quvane/kadrel_front/value.hpp"

#include <cmath>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

namespace quvane::kadrel {

namespace {

constexpr double epsilon = 2.220446049250313e-16;  // 2^-52

[[noreturn]] void unknownKind(const char* operation) {
  boost::throw_exception(ValueException(std::string("unknown value type detected in ") + operation));
}

// NaN has no integer; converting it would be undefined behaviour.
void refuseNan(double x) {
  if (std::isnan(x)) boost::throw_exception(boost::numeric::bad_numeric_cast());
}

uint32_t doubleToUint(double x) {
  refuseNan(x);
  if (x >= 4294967296.0) boost::throw_exception(boost::numeric::positive_overflow());
  if (x <= -1.0) boost::throw_exception(boost::numeric::negative_overflow());
  return static_cast<uint32_t>(x);
}

int32_t doubleToInt(double x) {
  refuseNan(x);
  if (x <= -2147483649.0) boost::throw_exception(boost::numeric::negative_overflow());
  if (x >= 2147483648.0) return static_cast<int32_t>(doubleToUint(x));
  return static_cast<int32_t>(x);
}

}  // namespace

std::string Value::toString() const {
  switch (kind_) {
    case kindInt: return std::to_string(std::get<int>(data_));
    case kindUint: return std::to_string(std::get<unsigned int>(data_));
    case kindBool: return std::to_string(static_cast<int>(std::get<bool>(data_)));
    case kindDouble: return std::to_string(std::get<double>(data_));
    case kindString: return std::get<std::string>(data_);
    default: unknownKind("toString conversion");
  }
}

uint32_t Value::toUint() const {
  switch (kind_) {
    case kindInt: {
      const int value = std::get<int>(data_);
      if (value < 0) boost::throw_exception(boost::numeric::negative_overflow());
      return static_cast<uint32_t>(value);
    }
    case kindUint: return std::get<unsigned int>(data_);
    case kindBool: return std::get<bool>(data_) ? 1 : 0;
    case kindDouble: return doubleToUint(std::get<double>(data_));
    case kindString: return static_cast<uint32_t>(std::stoul(std::get<std::string>(data_), nullptr, 10));
    default: unknownKind("toUint conversion");
  }
}

double Value::toDouble() const {
  switch (kind_) {
    case kindInt: return std::get<int>(data_);
    case kindUint: return std::get<unsigned int>(data_);
    case kindBool: return std::get<bool>(data_) ? 1.0 : 0.0;
    case kindDouble: return std::get<double>(data_);
    case kindString: return std::stod(std::get<std::string>(data_));
    default: unknownKind("toDouble conversion");
  }
}

int32_t Value::toInt() const {
  switch (kind_) {
    case kindInt: return std::get<int>(data_);
    case kindUint: return static_cast<int32_t>(std::get<unsigned int>(data_));
    case kindBool: return std::get<bool>(data_) ? 1 : 0;
    case kindDouble: return doubleToInt(std::get<double>(data_));
    case kindString:
      return static_cast<int32_t>(static_cast<uint32_t>(std::stol(std::get<std::string>(data_), nullptr, 10)));
    default: unknownKind("toInt conversion");
  }
}

bool Value::toBool() const {
  switch (kind_) {
    case kindInt: return std::get<int>(data_) != 0;
    case kindUint: return std::get<unsigned int>(data_) != 0;
    case kindBool: return std::get<bool>(data_);
    case kindDouble: return !(std::fabs(std::get<double>(data_)) < epsilon);
    case kindString: return std::get<std::string>(data_) == "true";
    default: unknownKind("toBool conversion");
  }
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case kindInt: return std::get<int>(data_) == std::get<int>(other.data_);
    case kindUint: return std::get<unsigned int>(data_) == std::get<unsigned int>(other.data_);
    case kindBool: return std::get<bool>(data_) == std::get<bool>(other.data_);
    case kindDouble: return std::fabs(std::get<double>(data_) - std::get<double>(other.data_)) < epsilon;
    case kindString: return std::get<std::string>(data_) == std::get<std::string>(other.data_);
    default: unknownKind("comparison");
  }
}

}  // namespace quvane::kadrel
