#pragma once

#include <string>

namespace quvane::test {

/// A path with both kinds of quote, a line break and a backslash.
inline const std::string trickyPath = "/dev1234/it's \"odd\"\nnext\\line";
/// A value with both kinds of quote, a semicolon and a CR LF pair.
inline const std::string trickyValue = "say \"hi\"; it's\r\ndone";

/// Writes the log of a session that connected, switched logging on in the given format and then
/// ran one call of every logged kind.
void writeScriptedLog(const std::string& fileName, int format);

}  // namespace quvane::test
