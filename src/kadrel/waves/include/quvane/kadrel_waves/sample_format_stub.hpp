#pragma once

// Stand-in for the image writer's sample format until the writer is on this branch.

#include <cstdint>

namespace quvane::kadrel {

enum class SampleFormat : uint32_t;

}  // namespace quvane::kadrel
