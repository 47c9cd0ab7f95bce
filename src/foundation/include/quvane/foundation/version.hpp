#pragma once

// Release versions and the text of this build's revision.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace quvane {

/// A release version: major, minor and build, with its decimal, packed and text forms.
class Version {
 public:
  constexpr Version(uint64_t major, uint64_t minor, uint64_t build) noexcept
      : major_(major), minor_(minor), build_(build) {}

  /// The API's own version, 23.2.41338.
  static const Version& current() noexcept;
  /// From a decimal revision such as 230241338.
  static Version fromRevision(uint32_t revision) noexcept;
  /// From a packed word: major in the top byte, minor in the next, build in the low half.
  static Version fromPacked(uint32_t packed) noexcept;

  uint32_t toRevision() const noexcept;
  uint32_t toPacked() const noexcept;
  std::string toString() const;

  uint64_t major() const noexcept { return major_; }
  uint64_t minor() const noexcept { return minor_; }
  uint64_t build() const noexcept { return build_; }

  bool operator<(const Version& other) const noexcept;

 private:
  uint64_t major_;
  uint64_t minor_;
  uint64_t build_;
};

std::ostream& operator<<(std::ostream& stream, const Version& version);

/// "23.02.41338 (" + the first 12 characters of the source revision + ")".
std::string revisionString();

}  // namespace quvane
