#pragma once
// How deeply an XML or JSON text nests, found by a flat scan before a recursive parser sees it:
// the parsers of outside text (settings files, node-properties documents, JSON answers) recurse
// once per level, and a few thousand levels are enough to overflow a thread's stack.

#include <cstddef>
#include <string_view>

namespace quvane {

/// The deepest element nesting of an XML text, counted up to `limit` + 1 (the scan stops there).
/// Comments, CDATA, processing instructions, the DOCTYPE and quoted attribute values do not
/// count. The count never falls below what the property-tree XML reader would recurse into.
std::size_t xmlNestingDepth(std::string_view text, std::size_t limit);

/// The deepest nesting of arrays and objects in a JSON text, counted up to `limit` + 1. Brackets
/// inside strings do not count.
std::size_t jsonNestingDepth(std::string_view text, std::size_t limit);

}  // namespace quvane
