#include "quvane/module_sweeper/fenvik_paths.hpp"

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

namespace quvane::detail {
namespace {

std::optional<uint32_t> capturedIndex(const CompiledRegex& regex, const std::string& path, size_t group) {
  RegexCaptures captures;
  if (!regex.matchesWhole(path, captures) || captures.size() <= group || !captures[group].matched) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoul(captures[group].text));
}

}  // namespace

std::string toString(RfSignal signal) {
  switch (signal) {
    case RfSignal::input:
      return "sigins";
    case RfSignal::output:
      return "sigouts";
  }
  QV_THROW(QVException("Unknown RF mode signal."));
}

std::string oscFrequencyPath(const std::string& index) { return relativeNodePath("oscs/" + index + "/freq"); }

std::string synthesizerCenterFrequencyPath(const std::string& index) {
  return relativeNodePath("synthesizers/" + index + "/centerfreq");
}

std::string rfPathNodePath(RfSignal signal, const std::string& channel) {
  return relativeNodePath(toString(signal) + "/" + channel + "/rfpath");
}

std::optional<uint32_t> parseOscFrequencyPath(const std::string& path) {
  static const CompiledRegex regex("oscs/([0-9])/freq", CompiledRegex::kIgnoreCase);
  return capturedIndex(regex, path, 1);
}

std::optional<uint32_t> parseSynthesizerCenterFrequencyPath(const std::string& path) {
  static const CompiledRegex regex("synthesizers/([0-9])/centerfreq");
  return capturedIndex(regex, path, 1);
}

std::optional<uint32_t> parseRfPathNodePath(const std::string& path) {
  static const CompiledRegex regex("(sigins|sigouts)/([0-9])/rfpath");
  return capturedIndex(regex, path, 2);
}

}  // namespace quvane::detail
