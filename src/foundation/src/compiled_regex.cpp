#include "quvane/foundation/compiled_regex.hpp"

#include <boost/regex.hpp>

namespace quvane {

struct CompiledRegex::Impl {
  std::string text;
  boost::regex regex;
};

namespace {

boost::regex::flag_type flagsOf(uint32_t options) {
  boost::regex::flag_type flags = boost::regex::perl;
  if ((options & CompiledRegex::kIgnoreCase) != 0) {
    flags |= boost::regex::icase;
  }
  if ((options & CompiledRegex::kAnchorsAtTextEnds) != 0) {
    flags |= boost::regex::no_mod_m;
  }
  return flags;
}

const std::string& emptyText() {
  static const std::string* const text = new std::string();
  return *text;
}

}  // namespace

CompiledRegex::CompiledRegex(std::string_view expression, uint32_t options)
    : impl_(std::make_shared<const Impl>(
          Impl{std::string(expression), boost::regex(expression.begin(), expression.end(), flagsOf(options))})) {}

const std::string& CompiledRegex::str() const noexcept { return impl_ ? impl_->text : emptyText(); }

bool CompiledRegex::matchesWhole(std::string_view text) const {
  return impl_ && boost::regex_match(text.begin(), text.end(), impl_->regex);
}

bool CompiledRegex::matchesWhole(std::string_view text, RegexCaptures& captures) const {
  captures.clear();
  boost::match_results<std::string_view::const_iterator> match;
  if (!impl_ || !boost::regex_match(text.begin(), text.end(), match, impl_->regex)) {
    return false;
  }
  captures.reserve(match.size());
  for (const auto& group : match) {
    captures.push_back(RegexGroup{group.matched, group.str()});
  }
  return true;
}

bool CompiledRegex::search(std::string_view text) const {
  return impl_ && boost::regex_search(text.begin(), text.end(), impl_->regex);
}

std::optional<RegexSpan> CompiledRegex::find(std::string_view text) const {
  boost::match_results<std::string_view::const_iterator> match;
  if (!impl_ || !boost::regex_search(text.begin(), text.end(), match, impl_->regex)) {
    return std::nullopt;
  }
  return RegexSpan{static_cast<size_t>(match.position()), static_cast<size_t>(match.length())};
}

}  // namespace quvane
