#include "quvane/kadrel_front/compiler_exception.hpp"

namespace quvane::kadrel {

const char* CompilerException::what() const noexcept {
  return message_.empty() ? "Compiler Exception" : message_.c_str();
}

}  // namespace quvane::kadrel
