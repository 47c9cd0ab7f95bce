// Label names numbered in one flat table. The optimiser's passes ask it once or twice per record
// of lists of a million records; a node-based set of names missed the cache at every step there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quvane::kadrel::detail {

class LabelNumbers {
 public:
  static constexpr int32_t kNone = -1;

  /// The name's number, the next one when it is new; the flag tells whether it was added. The
  /// table keeps a view of the name, which must outlive it.
  std::pair<int32_t, bool> add(std::string_view name) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t hash = std::hash<std::string_view>{}(name);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.number == kNone) {
        s = {hash, name, static_cast<int32_t>(count_++)};
        return {s.number, true};
      }
      if (s.hash == hash && s.name == name) return {s.number, false};
    }
  }

  /// The name's number, kNone when it was never added.
  int32_t find(std::string_view name) const {
    if (count_ == 0) return kNone;
    const size_t hash = std::hash<std::string_view>{}(name);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.number == kNone) return kNone;
      if (s.hash == hash && s.name == name) return s.number;
    }
  }

  bool contains(std::string_view name) const { return find(name) != kNone; }
  size_t size() const { return count_; }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view name;
    int32_t number = kNone;
  };

  void grow() {
    std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number == kNone) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].number != kNone) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace quvane::kadrel::detail
