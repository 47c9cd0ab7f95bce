// The standard headers that most sources include, precompiled once per tree (cmake/ProductPch.cmake)
// and first in every compile of ours. GCC 12 optimising reports false positives inside their
// inlined code: -Warray-bounds, -Wrestrict, -Wstringop-overflow and -Wstringop-overread where
// std::string joins, assigns or compares text, -Wmaybe-uninitialized inside std::variant and
// std::optional. The five are silenced for these headers' own lines only, which a diagnostic
// about inlined code is placed at; a fault of our code is still reported at our line.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
