#pragma once

// Which front end calls the session layer in this process.

#include <cstdint>

namespace quvane {

/// The front ends that call the session layer; the module factory maps some names by it.
inline constexpr int32_t kApiClientKindCApi = 0;
inline constexpr int32_t kApiClientKindMatlab = 2;
/// What `apiClientKind` answers before any front end has recorded itself.
inline constexpr int32_t kApiClientKindUnknown = -1;

/// Records the calling front end's kind. Only the first call of the process counts; later calls,
/// from any thread, change nothing.
void setApiClientKindOnce(int32_t kind) noexcept;
/// The kind recorded first, or `kApiClientKindUnknown`.
int32_t apiClientKind() noexcept;

}  // namespace quvane
