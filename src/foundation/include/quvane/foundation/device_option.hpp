#pragma once

// The options an instrument may have installed, with their codes per family.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "quvane/foundation/device_family.hpp"

namespace quvane {

/// An option installed on an instrument. The enumerators follow the option codes; "10G" and "16W"
/// cannot begin an identifier and get a prefix.
enum class DeviceOption : uint32_t {
  MF = 0,
  MD = 1,
  FF = 2,
  PLL = 3,
  PID = 4,
  MOD = 5,
  RT = 6,
  UHS = 7,
  AWG = 8,
  DIG = 9,
  Opt10G = 10,
  QE = 11,
  F5M = 12,
  RUB = 13,
  BOX = 14,
  IA = 15,
  WEB = 16,
  CNT = 17,
  NOUI = 18,
  ME = 19,
  PC = 20,
  QA = 21,
  SKW = 22,
  Opt16W = 23,
  QC2CH = 24,
  QC4CH = 25,
  QC6CH = 26,
};

/// The option of a code text (exact, case-sensitive; the BRIXO forms "MFK" and "RTK" included).
/// Raises QVException for an empty or unknown text.
DeviceOption toDeviceOption(const std::string& text);
/// The option's code as written for a family; "" for a value that is no option.
std::string toString(DeviceOption option, DeviceFamily family);
/// The option codes of a device's option text, one per line.
std::vector<std::string> splitDeviceOptions(const std::string& text);

/// The options of one device, iterated in ascending order of their code texts.
class DeviceOptionSet {
  using TextMap = std::map<std::string, DeviceOption>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DeviceOption;
    using difference_type = std::ptrdiff_t;
    using pointer = const DeviceOption*;
    using reference = const DeviceOption&;

    const_iterator() = default;
    reference operator*() const { return it_->second; }
    pointer operator->() const { return &it_->second; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator previous = *this;
      ++it_;
      return previous;
    }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }

   private:
    friend class DeviceOptionSet;
    explicit const_iterator(TextMap::const_iterator it) : it_(it) {}
    TextMap::const_iterator it_;
  };

  explicit DeviceOptionSet(DeviceFamily family = DeviceFamily::None);
  /// Texts that name no option (empty or unknown) are left out without notice.
  DeviceOptionSet(const std::vector<std::string>& texts, DeviceFamily family);

  void insert(DeviceOption option);
  bool contains(DeviceOption option) const { return options_.count(option) != 0; }
  std::size_t size() const noexcept { return options_.size(); }
  DeviceFamily family() const noexcept { return family_; }

  const_iterator begin() const { return const_iterator(texts_.begin()); }
  const_iterator end() const { return const_iterator(texts_.end()); }

  /// The code texts for `family`, joined by `separator`.
  std::string toString(DeviceFamily family, const std::string& separator) const;

 private:
  std::unordered_set<DeviceOption> options_;
  TextMap texts_;
  DeviceFamily family_;
};

}  // namespace quvane
