// Label names numbered in one flat table. The optimiser's passes ask it once or twice per record
// of lists of a million records; a node-based set of names missed the cache at every step there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

namespace quvane::kadrel::detail {

class LabelNumbers {
 public:
  static constexpr int32_t kNone = -1;

  /// The name's number, the next one when it is new; the flag tells whether it was added. The
  /// table keeps a view of the name, which must outlive it.
  std::pair<int32_t, bool> add(std::string_view name) {
    const auto [it, added] = numbers_.try_emplace(name, static_cast<int32_t>(numbers_.size()));
    return {it->second, added};
  }

  /// The name's number, kNone when it was never added.
  int32_t find(std::string_view name) const {
    const auto found = numbers_.find(name);
    return found == numbers_.end() ? kNone : found->second;
  }

  bool contains(std::string_view name) const { return numbers_.contains(name); }
  std::size_t size() const { return numbers_.size(); }

 private:
  boost::unordered_flat_map<std::string_view, int32_t> numbers_;
};

}  // namespace quvane::kadrel::detail
