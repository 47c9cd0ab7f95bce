#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

const char* MessageException::what() const noexcept {
  return message_.empty() ? emptyText_ : message_.c_str();
}

}  // namespace quvane::kadrel
