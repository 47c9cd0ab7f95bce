#pragma once

// Where this build came from: the source revision and the build and source folders.

namespace quvane::detail {

/// The 40-digit commit id of the sources this library was built from.
const char* sourceRevision() noexcept;
/// The absolute build directory; throw sites record files relative to it.
const char* buildDirectory() noexcept;
/// The absolute root of the source tree.
const char* sourceDirectory() noexcept;

}  // namespace quvane::detail
