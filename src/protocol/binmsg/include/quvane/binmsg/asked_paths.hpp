#pragma once

// The node paths whose poll data a connection asked for: its subscriptions and the values it asked
// to get as poll data. A POLL_DATA frame of any other path is damaged on the way (a byte of its
// path changed): handed out, it would be data of a node never subscribed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quvane/foundation/wildcards.hpp"

namespace quvane::binmsg {

class AskedPaths {
 public:
  /// Adds each expression of a ","-separated list (a path, or a pattern with '*'); each covers its
  /// node and every node below it. Counted: an expression added twice is released twice.
  void add(std::string_view expressions);
  /// Takes back one addition of each expression.
  void release(std::string_view expressions);
  /// Takes back every addition of each expression.
  void erase(std::string_view expressions);
  void clear() noexcept { asked_.clear(); }
  bool empty() const noexcept { return asked_.empty(); }

  /// Whether an expression covers the path, in any case.
  bool covers(std::string_view path) const;
  /// The path without wildcards, of the same length, that differs from `path` in the fewest
  /// characters (in any case) when exactly one does: the node whose data a damaged path was.
  std::optional<std::string> nearest(std::string_view path) const;

 private:
  struct Asked {
    uint32_t count = 0;
    std::optional<WildcardRegex> pattern;
  };

  template <typename Change>
  void forEach(std::string_view expressions, Change&& change);

  std::map<std::string, Asked, std::less<>> asked_;
};

}  // namespace quvane::binmsg
