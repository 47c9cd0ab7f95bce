// The scripted session gives the same log in every syntax as the golden files, which were written
// by hand from the rendering rules. Only the local time of the header differs from run to run.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scripted_sequence.hpp"

namespace quvane {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(GoldenCommandLog, ScriptedSessionInEachSyntax) {
  const fs::path dir = fs::temp_directory_path() / ("qv_command_log_golden_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    int format;
    const char* file;
  };
  const Case cases[] = {{0, "scripted.txt"}, {1, "scripted.m"}, {2, "scripted.py"}, {3, "scripted.cs"}};
  const std::regex headerTime(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  for (const auto& c : cases) {
    const fs::path written = dir / c.file;
    test::writeScriptedLog(written.string(), c.format);
    const std::string text = readFile(written);
    const std::string firstLine = text.substr(0, text.find('\n'));
    ASSERT_TRUE(std::regex_search(firstLine, headerTime)) << firstLine;
    const std::string normalised =
        std::regex_replace(text, headerTime, "2023/02/14 09:05:07", std::regex_constants::format_first_only);
    EXPECT_EQ(normalised, readFile(fs::path(QUVANE_COMMAND_LOG_GOLDEN_DIR) / c.file)) << c.file;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quvane
