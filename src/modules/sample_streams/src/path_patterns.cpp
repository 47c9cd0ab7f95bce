#include "quvane/module_sample_streams/path_patterns.hpp"

#include <charconv>
#include <regex>

namespace quvane::sample_streams {
namespace {

std::regex pattern(const char* text) { return std::regex(text, std::regex::ECMAScript | std::regex::icase); }

// Compiled once, when the program is loaded.
const std::regex kDemodSample = pattern("/dev[0-9]+/demods/[0-9]+/sample");
const std::regex kAuxInSample = pattern("/dev[0-9]+/auxins/[0-9]+/sample");
const std::regex kImpedanceSample = pattern("/dev[0-9]+/imps/[0-9]+/sample");
const std::regex kCounterSample = pattern("/dev[0-9]+/cnts/[0-9]+/sample");
const std::regex kTriggerStreamSample = pattern("/dev[0-9]+/triggers/streams/[0-9]+/sample");
const std::regex kPidStream = pattern("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)");
const std::regex kBoxcarSample = pattern("/dev[0-9]+/boxcars/[0-9]+/sample");
const std::regex kDemodIndex = pattern(R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample$)");

}  // namespace

bool isDemodSamplePath(const std::string& path) { return std::regex_match(path, kDemodSample); }
bool isAuxInSamplePath(const std::string& path) { return std::regex_match(path, kAuxInSample); }
bool isImpedanceSamplePath(const std::string& path) { return std::regex_match(path, kImpedanceSample); }
bool isCounterSamplePath(const std::string& path) { return std::regex_match(path, kCounterSample); }
bool isTriggerStreamSamplePath(const std::string& path) { return std::regex_match(path, kTriggerStreamSample); }
bool isPidStreamPath(const std::string& path) { return std::regex_match(path, kPidStream); }
bool isBoxcarSamplePath(const std::string& path) { return std::regex_match(path, kBoxcarSample); }

std::optional<DemodPathMatch> findDemodSample(const std::string& path) {
  std::smatch match;
  if (!std::regex_search(path, match, kDemodIndex)) {
    return std::nullopt;
  }
  const std::string digits = match[2].str();
  uint64_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return DemodPathMatch{match[1].str(), index};
}

std::optional<uint64_t> demodIndexFromPath(const std::string& path) {
  if (auto found = findDemodSample(path)) {
    return found->index;
  }
  return std::nullopt;
}

}  // namespace quvane::sample_streams
