#pragma once

// Node-path patterns in which '*' stands for one path component (or part of one).

#include <string_view>

#include "quvane/foundation/compiled_regex.hpp"

namespace quvane {

/// True when the text contains '*'.
bool containsWildcard(std::string_view path);
/// True for exactly "*" and "/*".
bool isWildcardAll(std::string_view path);
/// True when the pattern may range over device roots: "*", "/*", or a text beginning with '/'
/// whose first '*' is followed by a '/' before any further '*'.
bool hasDeviceWildcard(std::string_view path);
/// True when, blanks at both ends aside, the text holds only '/', '_', '*', letters and digits.
bool isValidPathPattern(std::string_view text);

/// A compiled case-insensitive path pattern; copies share the compiled expression.
using WildcardRegex = CompiledRegex;

/// Each '*' of the pattern matches one or more characters other than '/'; every other character
/// stands for itself. With `subtree`, anything may follow the match (a trailing '*' then matches
/// anything, including '/').
WildcardRegex makeWildcardRegex(std::string_view pattern, bool subtree);

/// True when the expression matches the whole text.
bool regexMatch(std::string_view text, const CompiledRegex& regex);

}  // namespace quvane
