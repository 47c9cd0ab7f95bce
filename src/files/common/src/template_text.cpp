#include "quvane/files_common/template_text.hpp"

#include <array>
#include <stdexcept>

namespace quvane {

void replacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) {
    return;
  }
  size_t position = 0;
  while ((position = text.find(placeholder, position)) != std::string::npos) {
    text.replace(position, placeholder.size(), value);
    position += value.size();
  }
}

std::tm localCalendarTime(std::time_t seconds) {
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return local;
}

void replaceDateAndTime(std::string& text, const std::tm& local) {
  replacePlaceholder(text, "${year}", formatValue("%d", local.tm_year + 1900));
  replacePlaceholder(text, "${month}", formatValue("%02d", local.tm_mon + 1));
  replacePlaceholder(text, "${day}", formatValue("%02d", local.tm_mday));
  replacePlaceholder(text, "${hours}", formatValue("%02d", local.tm_hour));
  replacePlaceholder(text, "${minutes}", formatValue("%02d", local.tm_min));
  replacePlaceholder(text, "${seconds}", formatValue("%02d", local.tm_sec));
}

std::string_view monthAbbreviation(int month) noexcept {
  static constexpr std::array<std::string_view, 12> kNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[static_cast<size_t>(month - 1)] : std::string_view();
}

}  // namespace quvane
