#pragma once

// A compiled regular expression in perl syntax. The regex engine stays in the foundation's
// sources, so the many headers that carry an expression do not pull its templates into every
// translation unit.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvane {

/// One group of a match: whether it took part, and the text it matched.
struct RegexGroup {
  bool matched = false;
  std::string text;

  bool operator==(const RegexGroup&) const = default;
};

/// Where a match lies in the searched text, in bytes.
struct RegexSpan {
  size_t position = 0;
  size_t length = 0;
};

/// The groups of a match: the whole match first, then each group in order; empty without a match.
using RegexCaptures = std::vector<RegexGroup>;

class CompiledRegex {
 public:
  enum Option : uint32_t {
    kNoOption = 0,
    kIgnoreCase = 1u << 0,
    /// "^" and "$" anchor at the ends of the text only, never beside an embedded line break.
    kAnchorsAtTextEnds = 1u << 1,
  };

  /// The empty expression: it has no text and matches nothing.
  CompiledRegex() = default;
  /// Raises the regex library's error (a std::runtime_error) when the expression is not valid.
  explicit CompiledRegex(std::string_view expression, uint32_t options = kNoOption);

  /// True for the default-made expression only.
  bool empty() const noexcept { return impl_ == nullptr; }
  /// The expression's text as given; "" when empty.
  const std::string& str() const noexcept;

  /// True when the expression matches the whole text.
  bool matchesWhole(std::string_view text) const;
  /// As above; a match fills `captures`, and a failed match leaves them empty.
  bool matchesWhole(std::string_view text, RegexCaptures& captures) const;
  /// True when the expression matches somewhere in the text.
  bool search(std::string_view text) const;
  /// Where the first match lies in the text; nothing without a match.
  std::optional<RegexSpan> find(std::string_view text) const;

 private:
  struct Impl;
  // Shared: copies use the same compiled expression, which is never changed.
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quvane
