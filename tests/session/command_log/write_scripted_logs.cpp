// Writes the scripted command log in the four syntaxes into a folder, for the checks that run
// the logs in Python and Octave.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "scripted_sequence.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  try {
    std::filesystem::create_directories(folder);
    quvane::test::writeScriptedLog(folder + "/scripted.txt", 0);
    quvane::test::writeScriptedLog(folder + "/scripted.m", 1);
    quvane::test::writeScriptedLog(folder + "/scripted.py", 2);
    quvane::test::writeScriptedLog(folder + "/scripted.cs", 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
