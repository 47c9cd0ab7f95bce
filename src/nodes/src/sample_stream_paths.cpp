#include "quvane/nodes/sample_stream_paths.hpp"

#include <charconv>
#include <vector>

#include "quvane/foundation/compiled_regex.hpp"

namespace quvane {
namespace {

// Group 1 is the channel's base path, group 2 its number. "$" ends the text only, so that a search
// finds the stream's path at the end and never before a line break.
CompiledRegex pattern(std::string_view channels, std::string_view leaf) {
  const std::string text =
      "(/dev[0-9]+/" + std::string(channels) + "/([0-9]+)/)" + std::string(leaf) + "$";
  return CompiledRegex(text, CompiledRegex::kIgnoreCase | CompiledRegex::kAnchorsAtTextEnds);
}

const CompiledRegex& patternOf(SampleStream stream) {
  // Compiled once, at the first use.
  static const std::vector<CompiledRegex> patterns = [] {
    std::vector<CompiledRegex> compiled;
    compiled.reserve(kSampleStreamPaths.size());
    for (const SampleStreamPath& path : kSampleStreamPaths) compiled.push_back(pattern(path.channels, path.leaf));
    return compiled;
  }();
  return patterns.at(static_cast<size_t>(stream));
}

}  // namespace

std::optional<uint64_t> SampleChannel::index() const {
  uint64_t value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (number.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

bool isSampleStreamPath(SampleStream stream, std::string_view path) { return patternOf(stream).matchesWhole(path); }

bool isEquisampledStreamPath(std::string_view path) {
  return isSampleStreamPath(SampleStream::kPidStream, path) || isSampleStreamPath(SampleStream::kBoxcar, path);
}

std::optional<SampleChannel> sampleChannelOf(SampleStream stream, std::string_view path) {
  RegexCaptures captures;
  if (!patternOf(stream).matchesWhole(path, captures)) {
    return std::nullopt;
  }
  return SampleChannel{captures[1].text, captures[2].text};
}

std::optional<SampleChannel> findSampleChannel(SampleStream stream, std::string_view text) {
  const auto span = patternOf(stream).find(text);
  if (!span) {
    return std::nullopt;
  }
  return sampleChannelOf(stream, text.substr(span->position, span->length));
}

std::optional<uint64_t> sampleChannelIndex(SampleStream stream, std::string_view text) {
  const auto channel = findSampleChannel(stream, text);
  return channel ? channel->index() : std::nullopt;
}

}  // namespace quvane
