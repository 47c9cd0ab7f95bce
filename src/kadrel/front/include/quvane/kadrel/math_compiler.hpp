#pragma once

// The mathematical functions a Kadrel program may call on compile-time constants, by name.

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quvane::kadrel {

class MathCompilerException : public std::exception {
 public:
  explicit MathCompilerException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override;

 private:
  std::string message_;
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
