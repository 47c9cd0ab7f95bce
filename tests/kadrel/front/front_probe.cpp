// Prints what the compiler front computes, for checks written in other languages:
//   front_probe math           reads "name x..." lines, prints each result (17 significant
//                              digits) or "refused<TAB>message"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/kadrel_front/math_compiler.hpp"

namespace {

int evaluateMath() {
  const quvane::kadrel::MathCompiler math;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string name, number;
    in >> name;
    std::vector<double> values;
    while (in >> number) values.push_back(std::strtod(number.c_str(), nullptr));
    try {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", math.call(name, values));
      std::cout << text << '\n';
    } catch (const quvane::kadrel::MathCompilerException& e) {
      std::cout << "refused\t" << e.what() << '\n';
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "math") return evaluateMath();
  std::cerr << "usage: front_probe math\n";
  return 2;
}
