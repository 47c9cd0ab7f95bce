// Runs waveform-function calls read from standard input through a WaveformGenerator and prints
// every result bit for bit, so that a reference written in another language can compare them.
//
// Input lines:  call <function> <argument>...   |   seed
// Arguments:    i:<int> u:<unsigned> b:<0|1> d:<16 hex digits of the double's bits> s:<text>
//               w:<k> (the name of the waveform of call k, counted from 0) n: (a value of no kind)
// Output per call: "warn <text>" lines, then
//   ok <name> <channels> <length> <placeholder> <marker bits> <samples> <markers>   (hex, comma-joined)
//   error <G|V> <argument index or -> <text>

#include <bit>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace {

using namespace quvane::kadrel;

std::string hexDouble(double value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
  return text;
}

template <class T, class Format>
std::string joined(const std::vector<T>& values, Format format) {
  if (values.empty()) return "-";
  std::string out;
  for (const T& v : values) {
    if (!out.empty()) out += ',';
    out += format(v);
  }
  return out;
}

std::string hexByte(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

Value parseArgument(const std::string& token, const std::vector<std::string>& names) {
  const std::string body = token.substr(2);
  switch (token[0]) {
    case 'i': return Value(static_cast<int>(std::stol(body)));
    case 'u': return Value(static_cast<unsigned int>(std::stoul(body)));
    case 'b': return Value(body == "1");
    case 'd': return Value(std::bit_cast<double>(static_cast<uint64_t>(std::stoull(body, nullptr, 16))));
    case 's': return Value(body);
    case 'w': return Value(names.at(std::stoul(body)));
    default: return Value();
  }
}

}  // namespace

int main() {
  const DeviceConstants constants = getDeviceConstants(8);
  auto table = std::make_shared<Wavetable>(constants, 0, 0, "");
  WaveformGenerator generator(table, [](const std::string& text) { std::cout << "warn " << text << '\n'; });
  std::vector<std::string> names;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "seed") {
      getRandomEngine().seed(5489);
      continue;
    }
    std::string function;
    in >> function;
    std::vector<Value> args;
    for (std::string token; in >> token;) {
      args.push_back(parseArgument(token, names));
    }
    try {
      const auto waveform = generator.call(function, args);
      names.push_back(waveform->name);
      const Signal& s = waveform->signal;
      std::cout << "ok " << waveform->name << ' ' << s.channels << ' ' << s.length << ' ' << s.placeholder << ' '
                << joined(s.markerBits, hexByte) << ' ' << joined(s.samples, hexDouble) << ' '
                << joined(s.markers, hexByte) << '\n';
    } catch (const WaveformGeneratorValueException& e) {
      names.push_back("missing");
      std::cout << "error V " << e.argumentIndex << ' ' << e.what() << '\n';
    } catch (const WaveformGeneratorException& e) {
      names.push_back("missing");
      std::cout << "error G - " << e.what() << '\n';
    }
  }
  return 0;
}
