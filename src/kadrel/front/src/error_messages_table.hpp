#pragma once

#include <array>
#include <cstddef>

namespace quvane::kadrel::detail {

struct CatalogueEntry {
  int code;
  const char* text;
};

inline constexpr std::size_t catalogueSize = 248;

/// Sorted by code, each code once.
extern const std::array<CatalogueEntry, catalogueSize> catalogueEntries;

}  // namespace quvane::kadrel::detail
