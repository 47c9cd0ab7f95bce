#pragma once

// The numbered message catalogue of the Kadrel compiler: every error and warning in the
// compiler's own words is one of these texts, filled through positional "%N%" placeholders.
// The raising site chooses severity and line; the catalogue knows only code and text.

#include <initializer_list>
#include <string>

namespace quvane::kadrel {

class ErrorMessages {
 public:
  static constexpr int firstCode = 0;
  static constexpr int lastCode = 247;

  /// The stored text; an unknown code throws std::out_of_range.
  static const std::string& text(int code);

  /// The text of the code with its placeholders filled by the arguments in order. Too many
  /// arguments throw boost::io::too_many_args, too few boost::io::too_few_args.
  template <class... Args>
  static std::string format(int code, const Args&... args) {
    return formatTexts(code, {argumentText(args)...});
  }

  /// Arguments as a default-configured output stream writes them.
  static std::string argumentText(const std::string& value) { return value; }
  static std::string argumentText(const char* value) { return value; }
  static std::string argumentText(char value) { return std::string(1, value); }
  static std::string argumentText(int value) { return std::to_string(value); }
  static std::string argumentText(unsigned int value) { return std::to_string(value); }
  static std::string argumentText(unsigned short value) { return std::to_string(value); }
  static std::string argumentText(long value) { return std::to_string(value); }
  static std::string argumentText(unsigned long value) { return std::to_string(value); }
  static std::string argumentText(long long value) { return std::to_string(value); }
  static std::string argumentText(unsigned long long value) { return std::to_string(value); }
  static std::string argumentText(double value);

 private:
  static std::string formatTexts(int code, std::initializer_list<std::string> arguments);
};

}  // namespace quvane::kadrel
