#include "quvane/foundation/callbacks.hpp"

namespace quvane {

ProgressCallback::~ProgressCallback() = default;

void ProgressCallback::progress(double /*fraction*/) {}

}  // namespace quvane
