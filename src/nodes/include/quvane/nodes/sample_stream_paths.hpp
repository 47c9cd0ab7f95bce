#pragma once

// The node paths of the sample streams that the poll and the modules recognise
// ("/dev12/demods/3/sample"). All compare without regard to letter case.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvane {

enum class SampleStream {
  kDemod,
  kAuxIn,
  kImpedance,
  kCounter,
  kTriggerStream,
  kPidStream,
  kBoxcar,
};

/// A kind's paths: /devN/<channels>/M/<leaf>, the leaf a regular expression.
struct SampleStreamPath {
  SampleStream stream;
  std::string_view channels;
  std::string_view leaf;
};

/// Every kind with its paths, in the order of SampleStream.
inline constexpr auto kSampleStreamPaths = std::to_array<SampleStreamPath>({
    {SampleStream::kDemod, "demods", "sample"},
    {SampleStream::kAuxIn, "auxins", "sample"},
    {SampleStream::kImpedance, "imps", "sample"},
    {SampleStream::kCounter, "cnts", "sample"},
    {SampleStream::kTriggerStream, "triggers/streams", "sample"},
    {SampleStream::kPidStream, "pids", "stream/(?:error|shift|value)"},
    {SampleStream::kBoxcar, "boxcars", "sample"},
});

/// Every kind, in the order of SampleStream.
inline constexpr auto kSampleStreams = [] {
  std::array<SampleStream, kSampleStreamPaths.size()> kinds{};
  for (size_t i = 0; i < kinds.size(); ++i) kinds[i] = kSampleStreamPaths[i].stream;
  return kinds;
}();

static_assert(
    [] {
      for (size_t i = 0; i < kSampleStreams.size(); ++i) {
        if (kSampleStreams[i] != static_cast<SampleStream>(i)) return false;
      }
      return true;
    }(),
    "kSampleStreamPaths lists every kind once, in the order of SampleStream");

/// The channel of a stream's path: "/dev12/demods/3/" and "3" of "/dev12/demods/3/sample".
struct SampleChannel {
  std::string basePath;
  /// The channel's decimal digits as written.
  std::string number;

  /// The number; nothing when it does not fit in 64 bits.
  std::optional<uint64_t> index() const;
};

/// Whether the whole path is a path of the stream.
bool isSampleStreamPath(SampleStream stream, std::string_view path);
/// Whether the whole path is one of the streams sampled at equal steps (the PID streams and the
/// boxcars), whose nodes take their samples through the loss-detecting append.
bool isEquisampledStreamPath(std::string_view path);
/// The channel of a whole path of the stream.
std::optional<SampleChannel> sampleChannelOf(SampleStream stream, std::string_view path);
/// The channel of the stream's path that ends the text; anything may come before it
/// ("prefix/dev12/demods/3/sample"), nothing after.
std::optional<SampleChannel> findSampleChannel(SampleStream stream, std::string_view text);
/// The channel index of the stream's path that ends the text; nothing without one, and for a
/// number that does not fit in 64 bits.
std::optional<uint64_t> sampleChannelIndex(SampleStream stream, std::string_view text);

}  // namespace quvane
