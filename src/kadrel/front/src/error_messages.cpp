#include "quvane/kadrel_front/error_messages.hpp"

#include <map>
#include <sstream>
#include <stdexcept>

#include <boost/format.hpp>

#include "error_messages_table.hpp"

namespace quvane::kadrel {

namespace {

const std::map<int, std::string>& catalogue() {
  static const std::map<int, std::string> messages = [] {
    std::map<int, std::string> filled;
    for (const auto& entry : detail::catalogueEntries) filled.emplace(entry.code, entry.text);
    return filled;
  }();
  return messages;
}

}  // namespace

const std::string& ErrorMessages::text(int code) {
  const auto& messages = catalogue();
  const auto found = messages.find(code);
  // The wording users of the catalogue have always seen for an unknown code.
  if (found == messages.end()) throw std::out_of_range("map::at:  key not found");
  return found->second;
}

std::string ErrorMessages::argumentText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string ErrorMessages::formatTexts(int code, std::initializer_list<std::string> arguments) {
  boost::format message(text(code));
  for (const auto& argument : arguments) message % argument;
  return message.str();
}

}  // namespace quvane::kadrel
