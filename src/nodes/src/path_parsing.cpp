#include "quvane/nodes/path_parsing.hpp"

#include <algorithm>
#include <array>
#include <boost/lexical_cast.hpp>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path_text.hpp"

namespace quvane {
namespace {

/// Parts between runs of `separator`; empty parts arise only at the ends of the text.
std::vector<std::string> splitCompressed(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    if (end == std::string::npos) {
      parts.emplace_back(text, begin);
      return parts;
    }
    parts.emplace_back(text, begin, end - begin);
    begin = text.find_first_not_of(separator, end);
    if (begin == std::string::npos) {
      parts.emplace_back();
      return parts;
    }
  }
}

bool isOperationWord(const std::string& word) {
  static constexpr std::array<std::string_view, 7> words = {"avg",     "fft", "std", "pwr",
                                                            "replace", "sd",  "comp"};
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool beginsWithLocal(const std::string& path) {
  constexpr std::string_view local = "/local";
  if (path.size() < local.size()) {
    return false;
  }
  for (size_t i = 0; i < local.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != local[i]) {
      return false;
    }
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

PathSignalPair::PathSignalPair(const std::string& text) { parse(text, true); }

PathSignalPair::PathSignalPair(std::string nodePath, const std::string& signalAndOperations)
    : path(std::move(nodePath)) {
  parse(signalAndOperations, false);
}

void PathSignalPair::parse(const std::string& text, bool textHasPath) {
  signal.clear();
  signalText.clear();
  operations.clear();

  const std::vector<std::string> parts = splitCompressed(text, '.');
  size_t next = 0;
  if (textHasPath && !parts.empty()) {
    path = parts.front();
    next = 1;
  }
  const bool operationWordsInForce = !beginsWithLocal(path);
  if (next < parts.size() && !(operationWordsInForce && isOperationWord(parts[next]))) {
    signal = parts[next];
    signalText = signal;
    ++next;
  }
  for (; next < parts.size(); ++next) {
    operations.push_back(parts[next]);
    if (!signalText.empty()) {
      signalText += '.';
    }
    signalText += parts[next];
  }
}

std::string PathSignalPair::toString() const { return signal.empty() ? path : path + "." + signal; }

uint64_t extractIndexFromPathLevel(const std::string& path, uint64_t level) {
  const std::vector<std::string_view> parts = tokenizePath(path);
  if (level >= parts.size()) {
    QV_THROW(QVAPIException("Index not found at level " + std::to_string(level) + " in path " + path));
  }
  const std::string_view part = parts[static_cast<size_t>(level)];
  if (!std::all_of(part.begin(), part.end(), isDigit)) {
    QV_THROW(QVAPIException("Invalid index string at level " + std::to_string(level) + " in path " + path));
  }
  return boost::lexical_cast<uint64_t>(part);
}

std::string_view deviceSegmentOfPath(std::string_view path) {
  // Walks the parts in place: no list of parts per call, as polls ask it of every value.
  std::size_t begin = path.find_first_not_of('/');
  while (begin != std::string_view::npos) {
    const std::size_t end = path.find('/', begin);
    const std::string_view part = path.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (part.size() >= 4 && std::tolower(static_cast<unsigned char>(part[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(part[1])) == 'e' &&
        std::tolower(static_cast<unsigned char>(part[2])) == 'v' && isDigit(part[3])) {
      return part;
    }
    begin = end == std::string_view::npos ? end : path.find_first_not_of('/', end);
  }
  return {};
}

std::string extractDeviceFromPath(const std::string& path) {
  std::string device(deviceSegmentOfPath(path));
  std::transform(device.begin(), device.end(), device.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return device;
}

}  // namespace quvane
