#include <ostream>

#include "modes.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

namespace kadrelc {

void printCatalogue(std::ostream& out) {
  using quvane::kadrel::ErrorMessages;
  for (int code = ErrorMessages::firstCode; code <= ErrorMessages::lastCode; ++code) {
    out << code << '\t' << ErrorMessages::text(code) << '\n';
  }
}

}  // namespace kadrelc
