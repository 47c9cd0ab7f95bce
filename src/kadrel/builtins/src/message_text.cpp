// The text of the `error` and `info` built-ins: a user's positional format text filled with the
// further arguments at compile time.
#include <boost/format.hpp>
#include <memory>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr int kSingleArgument = 132;
constexpr int kInvalidArgumentType = 67;
constexpr int kTooFewValues = 162;
constexpr int kTooManyValues = 163;
constexpr int kUninterpretable = 164;

void feed(boost::format& format, const EvalResultValue& argument) {
  if (argument.type == VarType::string) {
    format % argument.value.toString();
    return;
  }
  if (!VarType::isConstant(argument.type)) throw std::invalid_argument("argument kind has no text");
  const double x = argument.value.toDouble();
  if (x != std::round(x)) {
    format % x;
    return;
  }
  // An integral value prints as an int; one beyond the int range has no such form.
  if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("integral value outside the int range");
  }
  format % argument.value.toInt();
}

}  // namespace

std::string CustomFunctions::formatMessageArguments(const Arguments& arguments, const std::string& name) {
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(kSingleArgument, name));
  if (arguments[0].type != VarType::string) {
    throw CustomFunctionsException(
        ErrorMessages::format(kInvalidArgumentType, VarType::toString(arguments[0].type), name, 1, "string"));
  }
  auto uninterpretable = [&] { return CustomFunctionsValueException(ErrorMessages::format(kUninterpretable, name), 0); };
  // A text the formatter cannot parse is the user's mistake: a compile error, not an exception
  // of the format library escaping the compiler.
  std::unique_ptr<boost::format> format;
  try {
    format = std::make_unique<boost::format>(arguments[0].value.toString());
  } catch (const boost::io::format_error&) {
    throw uninterpretable();
  }
  format->exceptions(boost::io::all_error_bits);
  try {
    for (std::size_t i = 1; i < arguments.size(); ++i) feed(*format, arguments[i]);
  } catch (const boost::io::too_many_args&) {
    throw CustomFunctionsException(ErrorMessages::format(kTooManyValues, name));
  } catch (const std::exception&) {
    throw uninterpretable();
  }
  try {
    return format->str();
  } catch (const boost::io::too_few_args&) {
    throw CustomFunctionsException(ErrorMessages::format(kTooFewValues, name));
  } catch (const std::exception&) {
    throw uninterpretable();
  }
}

}  // namespace quvane::kadrel
