#include "quvane/foundation/version.hpp"

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "quvane/foundation/build_info.hpp"

namespace quvane {

const Version& Version::current() noexcept {
  static constexpr Version version(23, 2, 41338);
  return version;
}

Version Version::fromRevision(uint32_t revision) noexcept {
  return Version(revision / 10000000u % 100u, revision / 100000u % 100u, revision % 100000u);
}

Version Version::fromPacked(uint32_t packed) noexcept {
  return Version(packed >> 24, (packed >> 16) & 0xFFu, packed & 0xFFFFu);
}

uint32_t Version::toRevision() const noexcept {
  return static_cast<uint32_t>((major_ % 100u) * 10000000u + (minor_ % 100u) * 100000u + build_ % 100000u);
}

uint32_t Version::toPacked() const noexcept {
  return static_cast<uint32_t>((major_ << 24) | ((minor_ & 0xFFu) << 16) | (build_ & 0xFFFFu));
}

std::string Version::toString() const {
  return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(build_);
}

bool Version::operator<(const Version& other) const noexcept {
  return std::tie(major_, minor_, build_) < std::tie(other.major_, other.minor_, other.build_);
}

std::ostream& operator<<(std::ostream& stream, const Version& version) {
  return stream << version.toString();
}

std::string revisionString() {
  const Version& v = Version::current();
  char head[64];
  std::snprintf(head, sizeof head, "%llu.%02llu.%llu", static_cast<unsigned long long>(v.major()),
                static_cast<unsigned long long>(v.minor()), static_cast<unsigned long long>(v.build()));
  return std::string(head) + " (" + std::string(detail::sourceRevision()).substr(0, 12) + ")";
}

}  // namespace quvane
