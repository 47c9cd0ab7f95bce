#include "quvane/foundation/text.hpp"

#include <array>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/math/special_functions/relative_difference.hpp>
#include <boost/regex.hpp>

namespace quvane {

bool floatEqual(float a, float b) { return a == b; }
bool floatEqual(double a, double b) { return a == b; }

bool almostEqual(double a, double b) { return boost::math::epsilon_difference(a, b) <= 1.0; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool isAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string numberText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string stringFromNullable(const char* text) { return text == nullptr ? std::string() : std::string(text); }

template <>
std::string typeName<int64_t>() {
  return "int64_t";
}

void appendUtf8(uint32_t codePoint, std::string& text) {
  const auto byte = [&text](uint32_t value) { text.push_back(static_cast<char>(static_cast<unsigned char>(value))); };
  if (codePoint < 0x80) {
    byte(codePoint);
  } else if (codePoint < 0x800) {
    byte(0xC0 | (codePoint >> 6));
    byte(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0xFFFF) {
    byte(0xE0 | (codePoint >> 12));
    byte(0x80 | ((codePoint >> 6) & 0x3F));
    byte(0x80 | (codePoint & 0x3F));
  } else {
    byte(0xF0 | (codePoint >> 18));
    byte(0x80 | ((codePoint >> 12) & 0x3F));
    byte(0x80 | ((codePoint >> 6) & 0x3F));
    byte(0x80 | (codePoint & 0x3F));
  }
}

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts; 0 for anything that is not a multi-byte lead.
size_t sequenceLength(unsigned char c) {
  if (c >= 0xC0 && c <= 0xDF) {
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF7) {
    return 4;
  }
  return 0;
}

void eraseAll(std::string& text, std::string_view what) {
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    result.append(text, from, at - from);
    from = at + what.size();
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    result.append(text, from, at - from);
    result.append(with);
    from = at + what.size();
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

}  // namespace

void truncateUtf8(std::string& text, size_t maxBytes) {
  if (maxBytes >= text.size()) {
    return;
  }
  if (maxBytes == 0 || !isContinuation(static_cast<unsigned char>(text[maxBytes]))) {
    text.resize(maxBytes);
    return;
  }
  size_t lead = maxBytes;
  while (lead > 0 && isContinuation(static_cast<unsigned char>(text[lead - 1]))) {
    --lead;
  }
  if (lead == 0) {
    text.resize(maxBytes);
    return;
  }
  --lead;
  const size_t length = sequenceLength(static_cast<unsigned char>(text[lead]));
  if (length != 0 && lead + length > maxBytes) {
    text.resize(lead);
  } else {
    text.resize(maxBytes);
  }
}

std::string quotedExcerpt(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return std::string(text);
  }
  // One byte more lets the cut see whether it falls inside a character.
  std::string excerpt(text.substr(0, maxBytes + 1));
  truncateUtf8(excerpt, maxBytes);
  return excerpt + "... (" + std::to_string(text.size()) + " bytes)";
}

void sanitizeFileName(std::string& name) {
  eraseAll(name, "../");
  eraseAll(name, "/");
  eraseAll(name, "..\\");
  eraseAll(name, "\\");
  // A NUL would cut the name short where the system takes it, possibly down to "..".
  eraseAll(name, std::string_view("\0", 1));
  // These would name the folder itself, its parent or nothing at all.
  if (name.empty() || name == "." || name == "..") {
    name = "_";
  }
}

void escapeXml(std::string& text) {
  static const boost::regex bareAmpersand("&(?![gl]t;|amp;|quot;|#[0-9]+;|#x[0-9a-fA-F]+;)",
                                          boost::regex::perl);
  text = boost::regex_replace(text, bareAmpersand, "&amp;", boost::regex_constants::format_literal);
  replaceAll(text, "<", "&lt;");
  replaceAll(text, ">", "&gt;");
}

namespace {

const boost::regex& numericReference() {
  static const boost::regex expression("&#x[0-9a-fA-F]+;|&#[0-9]+;", boost::regex::perl);
  return expression;
}

// The value of a reference matched by numericReference(); saturates at the largest int32_t.
int64_t referenceValue(std::string_view reference) {
  const bool hex = reference.find('x') != std::string_view::npos;
  const int64_t base = hex ? 16 : 10;
  int64_t value = 0;
  for (size_t i = hex ? 3 : 2; i + 1 < reference.size(); ++i) {
    const char c = reference[i];
    const int64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
    if (value > std::numeric_limits<int32_t>::max()) {
      return std::numeric_limits<int32_t>::max();
    }
  }
  return value;
}

bool isSurrogate(int64_t value) { return value >= 0xD800 && value <= 0xDFFF; }

void appendCodePoint(int64_t value, std::string& text) {
  if (value < 0x110000) {
    appendUtf8(static_cast<uint32_t>(value), text);
  }
}

struct Reference {
  size_t begin;
  size_t end;
  int64_t value;
};

std::vector<Reference> findReferences(const std::string& text) {
  std::vector<Reference> references;
  for (boost::sregex_iterator it(text.begin(), text.end(), numericReference()), last; it != last; ++it) {
    const auto begin = static_cast<size_t>(it->position());
    const auto length = static_cast<size_t>(it->length());
    references.push_back({begin, begin + length, referenceValue(std::string_view(text).substr(begin, length))});
  }
  return references;
}

}  // namespace

void decodeNumericEntities(std::string& text) {
  const auto references = findReferences(text);
  if (references.empty()) {
    return;
  }
  std::string decoded;
  decoded.reserve(text.size());
  size_t copied = 0;
  for (size_t k = 0; k < references.size();) {
    const Reference& current = references[k];
    decoded.append(text, copied, current.begin - copied);
    copied = current.begin;
    if (!isSurrogate(current.value)) {
      appendCodePoint(current.value, decoded);
      copied = current.end;
      ++k;
      continue;
    }
    if (k + 1 < references.size() && isSurrogate(references[k + 1].value)) {
      const Reference& next = references[k + 1];
      if (next.begin == current.end) {
        // The UTF-16 pair rule, whatever the order of the two halves.
        appendCodePoint(current.value * 1024 + next.value - 56613888, decoded);
        copied = next.end;
      }
      // Otherwise both stay as they are and are copied with the text after them.
      k += 2;
      continue;
    }
    // A lone surrogate stays; the text after it is copied with the next reference.
    ++k;
  }
  decoded.append(text, copied, std::string::npos);

  // Control characters and surrogates that the first pass produced or left become inert text.
  const auto produced = findReferences(decoded);
  std::string result;
  result.reserve(decoded.size());
  copied = 0;
  for (const Reference& reference : produced) {
    if (reference.value < 32 || isSurrogate(reference.value)) {
      result.append(decoded, copied, reference.begin - copied);
      result.append("&amp;");
      copied = reference.begin + 1;
    }
  }
  result.append(decoded, copied, std::string::npos);
  text = std::move(result);
}

std::string unescapeUnitText(const std::string& text) {
  static const std::array<std::pair<std::string_view, std::string_view>, 11> replacements = {{
      {"&#8201;", " "},
      {"&#178;", "^2"},
      {"&#179;", "^3"},
      {"&#956;", "u"},
      {"&#60;", "<"},
      {"&#62;", ">"},
      {"&#38;", "&"},
      {"&#8486;", "Ohm"},
      {"&#43;", "+"},
      {"&#8722;", "-"},
      {"&#215;", "x"},
  }};
  std::string result = text;
  for (const auto& [entity, plain] : replacements) {
    replaceAll(result, entity, plain);
  }
  return result;
}

bool isDeviceDiscoveryEnabled() { return false; }

}  // namespace quvane
