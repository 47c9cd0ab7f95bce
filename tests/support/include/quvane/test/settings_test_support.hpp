#pragma once

// xmllint as the independent reader of settings files: well-formedness and XPath queries.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/path.hpp>

namespace quvane::test {

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// xmllint's exit status for `--noout` on the file.
inline int xmllintNoout(const boost::filesystem::path& file) {
  const std::string command = std::string(QUVANE_XMLLINT) + " --noout " + shellQuoted(file.string());
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// What xmllint prints for an XPath expression on the file (a string or number expression).
inline std::string xpath(const boost::filesystem::path& file, const std::string& expression) {
  const std::string command = std::string(QUVANE_XMLLINT) + " --xpath " + shellQuoted(expression) + " " +
                              shellQuoted(file.string()) + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quvane::test
