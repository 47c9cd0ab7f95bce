#pragma once

// String literals and comment texts of the command-log syntaxes. A logged text must never end
// its literal or its comment early: quotes, backslashes, line breaks, other control characters
// and bytes that are not UTF-8 are written as escapes of the syntax.

#include <string>
#include <string_view>

namespace quvane::detail {

/// 'text' with quotes doubled; control characters and stray bytes become char(N) pieces of a
/// bracketed concatenation: ['a', char(10), 'b'].
std::string matlabLiteral(std::string_view text);
/// 'text' with backslash escapes (\\, \', \n, \r, \t, \xHH).
std::string pythonLiteral(std::string_view text);
/// "text" with backslash escapes (\\, \", \n, \r, \t, \uHHHH), including the characters that
/// end a line in C# source (U+0085, U+2028, U+2029).
std::string dotNetLiteral(std::string_view text);
/// The bare text when it is one plain word; otherwise "text" with backslash escapes
/// (\\, \", \n, \r, \t, \xHH). Backslashes in a bare word stay as they are.
std::string telnetArgument(std::string_view text);
/// Text that stays inside a one-line comment of any syntax: control characters, line
/// separators and stray bytes are written as \xHH or \uHHHH.
std::string commentText(std::string_view text);

/// Length of the valid UTF-8 sequence that starts at `pos` (1 for ASCII), or 0 for a byte that
/// starts none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) noexcept;

}  // namespace quvane::detail
