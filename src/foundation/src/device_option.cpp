#include "quvane/foundation/device_option.hpp"

#include <array>
#include <unordered_map>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

constexpr std::array<const char*, 27> optionCodes{
    "MF",  "MD",  "FF",  "PLL", "PID", "MOD",  "RT", "UHS", "AWG", "DIG", "10G", "QE",    "F5M",   "RUB",
    "BOX", "IA",  "WEB", "CNT", "NOUI", "ME",  "PC", "QA",  "SKW", "16W", "QC2CH", "QC4CH", "QC6CH",
};

}  // namespace

DeviceOption toDeviceOption(const std::string& text) {
  if (text.empty()) {
    QV_THROW(QVException("Empty device option string."));
  }
  static const std::unordered_map<std::string, DeviceOption> options = [] {
    std::unordered_map<std::string, DeviceOption> table;
    for (std::size_t i = 0; i < optionCodes.size(); ++i) {
      table.emplace(optionCodes[i], static_cast<DeviceOption>(i));
    }
    table.emplace("MFK", DeviceOption::MF);
    table.emplace("RTK", DeviceOption::RT);
    return table;
  }();
  const auto it = options.find(text);
  if (it == options.end()) {
    QV_THROW(QVException("Unknown device option '" + text + "'."));
  }
  return it->second;
}

std::string toString(DeviceOption option, DeviceFamily family) {
  const auto index = static_cast<uint32_t>(option);
  if (index >= optionCodes.size()) {
    return "";
  }
  if (family == DeviceFamily::Brixo) {
    if (option == DeviceOption::MF) {
      return "MFK";
    }
    if (option == DeviceOption::RT) {
      return "RTK";
    }
  }
  return optionCodes[index];
}

std::vector<std::string> splitDeviceOptions(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isAsciiSpace(text[begin])) {
    ++begin;
  }
  while (end > begin && isAsciiSpace(text[end - 1])) {
    --end;
  }
  std::vector<std::string> pieces;
  // After trimming, empty pieces can only come from runs of newlines, which separate like one.
  while (begin < end) {
    std::size_t newline = text.find('\n', begin);
    if (newline == std::string::npos || newline > end) {
      newline = end;
    }
    if (newline > begin) {
      pieces.emplace_back(text, begin, newline - begin);
    }
    begin = newline + 1;
  }
  return pieces;
}

DeviceOptionSet::DeviceOptionSet(DeviceFamily family) : family_(family) {
  options_.max_load_factor(1.0F);
}

DeviceOptionSet::DeviceOptionSet(const std::vector<std::string>& texts, DeviceFamily family)
    : DeviceOptionSet(family) {
  for (const std::string& text : texts) {
    try {
      insert(toDeviceOption(text));
    } catch (const QVException&) {
      // Callers that report unrecognised options compare size() with the number of texts.
    }
  }
}

void DeviceOptionSet::insert(DeviceOption option) {
  options_.insert(option);
  texts_.emplace(quvane::toString(option, family_), option);
}

std::string DeviceOptionSet::toString(DeviceFamily family, const std::string& separator) const {
  std::string joined;
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it != texts_.begin()) {
      joined += separator;
    }
    joined += quvane::toString(it->second, family);
  }
  return joined;
}

}  // namespace quvane
