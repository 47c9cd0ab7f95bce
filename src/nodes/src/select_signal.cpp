#include "quvane/nodes/select_signal.hpp"

#include <string>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

void throwExceptionIllegalIndex(size_t index) {
  QV_THROW(QVAPIException("Illegal signal index " + std::to_string(index) + "."));
}

}  // namespace quvane
