#include "quvane/session/api_client_kind.hpp"

#include <atomic>

namespace quvane {
namespace {

std::atomic<int32_t> recordedKind{kApiClientKindUnknown};

}  // namespace

void setApiClientKindOnce(int32_t kind) noexcept {
  int32_t expected = kApiClientKindUnknown;
  recordedKind.compare_exchange_strong(expected, kind);
}

int32_t apiClientKind() noexcept { return recordedKind.load(); }

}  // namespace quvane
