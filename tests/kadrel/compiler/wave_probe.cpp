// Compiles one program with one waveform file through the keyword-argument compile, as the C
// interface's compile does, for check_wave_bounds.py to measure from outside.
//   kadrel_wave_probe DEVICE OPTIONS FOLDER FILE play|load [sg|qa]
// "play" plays the file's waveform, "load" only loads it. Prints "image N" or "refused: TEXT"
// (status 1).
#include <iostream>
#include <string>

#include "quvane/kadrel_compiler/compile_kadrel.hpp"

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string device = argv[1];
  const std::string file = argv[4];
  const std::string name = file.substr(0, file.rfind('.'));
  std::string keywords = "{\"wavepath\": \"" + std::string(argv[3]) + "\", \"waveforms\": \"" + file + "\"";
  if (device.rfind("EVRANO", 0) == 0) keywords += ", \"samplerate\": 2.4e9";
  if (argc > 6) keywords += ", \"sequencer\": \"" + std::string(argv[6]) + "\"";
  keywords += "}";
  const std::string program = std::string(argv[5]) == "play" ? "playWave(\"" + name + "\");\n" : "var x = 1;\n";
  try {
    const auto result = quvane::kadrel::compileKadrel(program, device, argv[2], 0, keywords);
    std::cout << "image " << result.first.size() << "\n";
  } catch (const std::exception& e) {
    std::cout << "refused: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
