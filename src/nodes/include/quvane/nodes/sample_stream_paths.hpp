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
  kDemod,          // /devN/demods/M/sample
  kAuxIn,          // /devN/auxins/M/sample
  kImpedance,      // /devN/imps/M/sample
  kCounter,        // /devN/cnts/M/sample
  kTriggerStream,  // /devN/triggers/streams/M/sample
  kPidStream,      // /devN/pids/M/stream/error, .../shift or .../value
  kBoxcar,         // /devN/boxcars/M/sample
};

/// Every kind, in the order of SampleStream.
inline constexpr std::array<SampleStream, 7> kSampleStreams{
    SampleStream::kDemod,         SampleStream::kAuxIn,     SampleStream::kImpedance, SampleStream::kCounter,
    SampleStream::kTriggerStream, SampleStream::kPidStream, SampleStream::kBoxcar};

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
