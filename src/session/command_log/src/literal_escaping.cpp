#include "literal_escaping.hpp"

#include <cstdint>
#include <cstdio>

namespace quvane::detail {
namespace {

bool isControl(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

bool inRange(std::string_view text, std::size_t pos, unsigned char low, unsigned char high) noexcept {
  if (pos >= text.size()) {
    return false;
  }
  const auto c = static_cast<unsigned char>(text[pos]);
  return c >= low && c <= high;
}

std::string hexEscape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

/// U+0085, U+2028 and U+2029 end a line in C# source, and some editors treat them so too.
bool isLineSeparator(std::string_view sequence) noexcept {
  return sequence == "\xC2\x85" || sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

unsigned codePoint(std::string_view sequence) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    default:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
  }
}

/// Calls `visit` (unit, valid) for each UTF-8 sequence or stray byte of the text.
template <typename Visit>
void forEachUnit(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = utf8SequenceLength(text, pos);
    visit(text.substr(pos, length == 0 ? 1 : length), length != 0);
    pos += length == 0 ? 1 : length;
  }
}

/// The common C-like escapes of Python, C# and quoted Telnet arguments.
bool appendNamedEscape(std::string& out, char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    return 1;
  }
  // Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return inRange(text, pos + 1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(text, pos + 1, low, high) && inRange(text, pos + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(text, pos + 1, low, high) && inRange(text, pos + 2, 0x80, 0xBF) &&
                   inRange(text, pos + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::string matlabLiteral(std::string_view text) {
  std::string pieces;
  std::string literal;
  bool broken = false;
  const auto flushLiteral = [&] {
    if (!literal.empty()) {
      pieces += pieces.empty() ? "'" : ", '";
      pieces += literal;
      pieces += '\'';
      literal.clear();
    }
  };
  forEachUnit(text, [&](std::string_view unit, bool valid) {
    const auto c = static_cast<unsigned char>(unit[0]);
    if (!valid || (unit.size() == 1 && isControl(c))) {
      broken = true;
      flushLiteral();
      pieces += pieces.empty() ? "" : ", ";
      pieces += "char(" + std::to_string(c) + ")";
    } else if (unit == "'") {
      literal += "''";
    } else {
      literal += unit;
    }
  });
  if (!broken) {
    return "'" + literal + "'";
  }
  flushLiteral();
  return "[" + pieces + "]";
}

namespace {

// A literal between `quote` characters with C-style escapes: the quote, named escapes, and \xHH for
// other control characters and bytes that are not UTF-8.
std::string cStyleLiteral(std::string_view text, char quote) {
  std::string out(1, quote);
  forEachUnit(text, [&](std::string_view unit, bool valid) {
    const auto c = static_cast<unsigned char>(unit[0]);
    if (!valid) {
      out += hexEscape("\\x%02x", c);
    } else if (unit.size() > 1) {
      out += unit;
    } else if (unit[0] == quote) {
      out += '\\';
      out += quote;
    } else if (!appendNamedEscape(out, unit[0])) {
      out += isControl(c) ? hexEscape("\\x%02x", c) : std::string(unit);
    }
  });
  return out + quote;
}

}  // namespace

std::string pythonLiteral(std::string_view text) { return cStyleLiteral(text, '\''); }

std::string dotNetLiteral(std::string_view text) {
  std::string out = "\"";
  forEachUnit(text, [&](std::string_view unit, bool valid) {
    const auto c = static_cast<unsigned char>(unit[0]);
    if (!valid) {
      out += hexEscape("\\u%04x", c);
    } else if (unit.size() > 1) {
      out += isLineSeparator(unit) ? hexEscape("\\u%04x", codePoint(unit)) : std::string(unit);
    } else if (unit[0] == '"') {
      out += "\\\"";
    } else if (!appendNamedEscape(out, unit[0])) {
      out += isControl(c) ? hexEscape("\\u%04x", c) : std::string(unit);
    }
  });
  return out + "\"";
}

std::string telnetArgument(std::string_view text) {
  bool bare = !text.empty();
  forEachUnit(text, [&](std::string_view unit, bool valid) {
    const auto c = static_cast<unsigned char>(unit[0]);
    if (!valid || (unit.size() == 1 && (c <= 0x20 || c == 0x7f || c == '"'))) {
      bare = false;
    }
  });
  if (bare) {
    return std::string(text);
  }
  return cStyleLiteral(text, '"');
}

std::string commentText(std::string_view text) {
  std::string out;
  forEachUnit(text, [&](std::string_view unit, bool valid) {
    const auto c = static_cast<unsigned char>(unit[0]);
    if (!valid || (unit.size() == 1 && isControl(c))) {
      out += hexEscape("\\x%02x", c);
    } else if (isLineSeparator(unit)) {
      out += hexEscape("\\u%04x", codePoint(unit));
    } else {
      out += unit;
    }
  });
  return out;
}

}  // namespace quvane::detail
