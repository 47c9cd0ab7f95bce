#include "quvane/kadrel_front/math_compiler.hpp"

#include <cmath>

#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {

constexpr double ln2 = 0.6931471805599453;

// NaN passes every domain check, so each check is written as the refusal, never as the
// acceptance.
bool never(double) { return false; }
bool outsideUnit(double x) { return x > 1 || x < -1; }
bool belowOne(double x) { return x < 1; }
bool unitOrBeyond(double x) { return x >= 1 || x <= -1; }
bool negative(double x) { return x < 0; }

double absolute(double x) { return std::fabs(x); }
double naturalLog(double x) { return std::log(x); }
double decimalLog(double x) { return std::log10(x); }
double binaryLog(double x) { return std::log(x) / ln2; }
double signOf(double x) { return std::copysign(1.0, x); }
double squareRoot(double x) { return std::sqrt(x); }
double roundAway(double x) { return std::round(x); }

}  // namespace

MathCompiler::Unary MathCompiler::checked(const char* name, double (*function)(double),
                                          bool (*refused)(double)) const {
  return [name, function, refused](double x) {
    if (refused(x)) throw MathCompilerException(ErrorMessages::format(131, name));
    return function(x);
  };
}

MathCompiler::MathCompiler() {
  using Std = double (*)(double);
  unaryFunctions = {
      {"abs", checked("abs", absolute, never)},
      {"acos", checked("acos", static_cast<Std>(std::acos), outsideUnit)},
      {"acosh", checked("acosh", static_cast<Std>(std::acosh), belowOne)},
      {"asin", checked("asin", static_cast<Std>(std::asin), outsideUnit)},
      {"asinh", checked("asinh", static_cast<Std>(std::asinh), never)},
      {"atan", checked("atan", static_cast<Std>(std::atan), never)},
      {"atanh", checked("atanh", static_cast<Std>(std::atanh), unitOrBeyond)},
      {"cos", checked("cos", static_cast<Std>(std::cos), never)},
      {"cosh", checked("cosh", static_cast<Std>(std::cosh), never)},
      {"exp", checked("exp", static_cast<Std>(std::exp), never)},
      {"ln", checked("ln", naturalLog, negative)},
      {"log", checked("log", decimalLog, negative)},
      {"log2", checked("log2", binaryLog, negative)},
      {"log10", checked("log10", decimalLog, negative)},
      {"sign", checked("sign", signOf, never)},
      {"sin", checked("sin", static_cast<Std>(std::sin), never)},
      {"sinh", checked("sinh", static_cast<Std>(std::sinh), never)},
      {"sqrt", checked("sqrt", squareRoot, never)},
      {"tan", checked("tan", static_cast<Std>(std::tan), never)},
      {"tanh", checked("tanh", static_cast<Std>(std::tanh), never)},
      {"ceil", checked("ceil", static_cast<Std>(std::ceil), never)},
      {"round", checked("round", roundAway, never)},
      {"floor", checked("floor", static_cast<Std>(std::floor), never)},
  };
  listFunctions = {
      {"avg", [this](const std::vector<double>& v) { return average(v); }},
      {"max", [this](const std::vector<double>& v) { return maximum(v); }},
      {"min", [this](const std::vector<double>& v) { return minimum(v); }},
      {"pow", [this](const std::vector<double>& v) { return power(v); }},
      {"sum", [this](const std::vector<double>& v) { return sum(v); }},
  };
}

bool MathCompiler::hasFunction(const std::string& name, std::size_t count, bool anyCount) const {
  if (unaryFunctions.count(name) != 0) return count == 1 || anyCount;
  if (listFunctions.count(name) != 0) return count != 0 || anyCount;
  return false;
}

double MathCompiler::call(const std::string& name, const std::vector<double>& values) const {
  if (const auto unary = unaryFunctions.find(name); unary != unaryFunctions.end()) {
    if (values.size() != 1) throw MathCompilerException(ErrorMessages::format(132, name));
    return unary->second(values.front());
  }
  if (const auto list = listFunctions.find(name); list != listFunctions.end()) {
    // An empty list has no average, maximum or minimum; refuse it rather than read past the end.
    if (values.empty() && name != "sum" && name != "pow")
      throw MathCompilerException(ErrorMessages::format(131, name));
    return list->second(values);
  }
  throw MathCompilerException(ErrorMessages::format(210, name));
}

double MathCompiler::average(const std::vector<double>& values) const {
  return sum(values) / static_cast<double>(values.size());
}

double MathCompiler::maximum(const std::vector<double>& values) const {
  double best = values.front();
  for (double v : values)
    if (best < v) best = v;
  return best;
}

double MathCompiler::minimum(const std::vector<double>& values) const {
  double best = values.front();
  for (double v : values)
    if (v < best) best = v;
  return best;
}

double MathCompiler::power(const std::vector<double>& values) const {
  if (values.size() != 2) throw MathCompilerException(ErrorMessages::format(133, "pow"));
  return std::pow(values[0], values[1]);
}

double MathCompiler::sum(const std::vector<double>& values) const {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

}  // namespace quvane::kadrel
