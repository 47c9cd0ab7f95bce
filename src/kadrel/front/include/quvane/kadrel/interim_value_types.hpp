// Interim stand-ins for the compile-time value, the type names and the message catalogue, so
// that the scopes build and test on their own. Only the members the scopes use are here; the
// full types of the same names replace this header when the front's pieces are joined.
#pragma once

#include <boost/format.hpp>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <variant>

namespace quvane::kadrel {

class Value {
 public:
  Value() = default;
  Value(int v) : kind_(1), data_(v) {}
  Value(unsigned int v) : kind_(2), data_(v) {}
  Value(bool v) : kind_(3), data_(v) {}
  Value(double v) : kind_(4), data_(v) {}
  Value(std::string v) : kind_(5), data_(std::move(v)) {}

  int kind() const { return kind_; }

  double toDouble() const {
    switch (kind_) {
      case 1: return std::get<int>(data_);
      case 2: return std::get<unsigned int>(data_);
      case 3: return std::get<bool>(data_) ? 1.0 : 0.0;
      case 4: return std::get<double>(data_);
      default: return 0.0;
    }
  }

  std::string toString() const {
    if (kind_ == 5) return std::get<std::string>(data_);
    std::ostringstream out;
    out << toDouble();
    return out.str();
  }

  bool operator==(const Value& other) const { return kind_ == other.kind_ && data_ == other.data_; }

 private:
  std::int32_t kind_ = 0;
  std::variant<int, unsigned int, bool, double, std::string> data_{0};
};

struct VarType {
  enum Code : int { notype = 0, void_ = 1, var = 2, string = 3, const_ = 4, wave = 5, cvar = 6 };
  enum Attribute : int { none = 0, bool_ = 1, arg = 2, vect = 3 };

  static std::string toString(int code) {
    static const char* const names[] = {"notype", "void", "var", "string", "const", "wave", "cvar"};
    return code >= 0 && code <= 6 ? names[code] : "notype";
  }
};

struct ErrorMessages {
  static const std::string& text(int code) {
    static const std::map<int, std::string> messages = {
        {32, "tried to modify const value"},
        {50, "constant '%1%' is deprecated, please use %2%"},
        {67, "invalid argument type %1% in function '%2%'; expects argument '%3%' to be %4%"},
        {166, "function '%1%' can't have a var argument with a %2% return value"},
        {167, "tried to define '%1%' but it is already defined"},
        {169, "return statement not in a function"},
        {170, "type mismatch, can't read %1% as %2%"},
        {171, "type mismatch, can't write %1% to %2%"},
        {172, "tried to access uninitialized variable '%1%'"},
        {173, "tried to access unknown variable '%1%'"},
        {222, "can't modify a %1% variable depending on a var or inside of a repeat loop"},
    };
    return messages.at(code);
  }

  template <class... Args>
  static std::string format(int code, const Args&... args) {
    boost::format f(text(code));
    (f % ... % args);
    return f.str();
  }
};

}  // namespace quvane::kadrel
