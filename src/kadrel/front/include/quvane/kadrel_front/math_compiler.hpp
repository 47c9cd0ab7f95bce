#pragma once

// The mathematical functions a Kadrel program may call on compile-time constants, by name.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

class MathCompilerException : public MessageException {
 public:
  explicit MathCompilerException(std::string message)
      : MessageException(std::move(message), "MathCompiler Exception") {}
};

class MathCompiler {
 public:
  MathCompiler();
  // The tables hold functions bound to this object.
  MathCompiler(const MathCompiler& other) : MathCompiler() {}
  MathCompiler& operator=(const MathCompiler&) { return *this; }

  /// Whether name is a function usable with count arguments; anyCount asks whether the name is
  /// taken at all.
  bool hasFunction(const std::string& name, std::size_t count, bool anyCount) const;
  double call(const std::string& name, const std::vector<double>& values) const;

 private:
  using Unary = std::function<double(double)>;
  using ListFunction = std::function<double(const std::vector<double>&)>;

  Unary checked(const char* name, double (*function)(double), bool (*refused)(double)) const;
  double average(const std::vector<double>& values) const;
  double maximum(const std::vector<double>& values) const;
  double minimum(const std::vector<double>& values) const;
  double power(const std::vector<double>& values) const;
  double sum(const std::vector<double>& values) const;

  std::map<std::string, Unary> unaryFunctions;
  std::map<std::string, ListFunction> listFunctions;
};

}  // namespace quvane::kadrel
