#include "records_mode.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <boost/json.hpp>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/input_file.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"
#include "quvane/kadrel_backend/awg_assembler.hpp"

namespace kadrelc {

namespace json = boost::json;
using quvane::kadrel::Assembler;

namespace {

// Opcode words above 0x7FFFFFFF may be written unsigned; they are kept as their bit pattern.
int32_t toInt32(const json::value& v, const char* field, bool unsignedAllowed = false) {
  if (!v.is_int64() && !v.is_uint64()) throw std::runtime_error(std::string(field) + ": not an integer");
  const int64_t low = std::numeric_limits<int32_t>::min();
  const int64_t high = unsignedAllowed ? 0xFFFFFFFFll : std::numeric_limits<int32_t>::max();
  if (v.is_uint64() ? v.as_uint64() > static_cast<uint64_t>(high) : v.as_int64() < low || v.as_int64() > high) {
    throw std::runtime_error(std::string(field) + ": out of range");
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v.is_uint64() ? v.as_uint64() : v.as_int64()));
}

std::vector<int32_t> toList(const json::value& v, const char* field) {
  if (!v.is_array()) throw std::runtime_error(std::string(field) + ": not a list");
  std::vector<int32_t> out;
  for (const json::value& e : v.as_array()) out.push_back(toInt32(e, field));
  return out;
}

}  // namespace

Assembler recordFromJson(const json::value& v) {
  if (!v.is_object()) throw std::runtime_error("record: not an object");
  const json::object& o = v.as_object();
  Assembler a;
  const json::value* opcode = o.if_contains("opcode");
  if (opcode == nullptr) throw std::runtime_error("record: no opcode");
  if (opcode->is_string()) {
    const auto word = Assembler::opcodeOf(std::string(opcode->as_string()));
    if (!word) throw std::runtime_error("opcode: unknown mnemonic " + std::string(opcode->as_string()));
    a.opcode = *word;
  } else {
    a.opcode = toInt32(*opcode, "opcode", true);
  }
  for (const auto& [key, value] : o) {
    if (key == "opcode") continue;
    if (key == "leadImmediates") a.leadImmediates = toList(value, "leadImmediates");
    else if (key == "immediates") a.immediates = toList(value, "immediates");
    else if (key == "regA") a.regA = toInt32(value, "regA");
    else if (key == "regB") a.regB = toInt32(value, "regB");
    else if (key == "regD") a.regD = toInt32(value, "regD");
    else if (key == "label" && value.is_string()) a.label = value.as_string();
    else if (key == "comment" && value.is_string()) a.comment = value.as_string();
    else throw std::runtime_error("record: unknown or mistyped field " + std::string(key));
  }
  return a;
}

std::string readInput(const std::string& path) {
  if (path == "-") return quvane::kadrel::readInputStream(STDIN_FILENO, "<stdin>");
  return quvane::kadrel::readInputFile(path);
}

int runRecordsMode(const std::string& path, uint32_t deviceType, bool listing,
                   const std::string& elfPath) {
  std::vector<Assembler> records;
  quvane::kadrel::DeviceConstants constants;
  try {
    const json::value doc = json::parse(readInput(path));
    if (!doc.is_array()) throw std::runtime_error("the records must be a JSON list");
    for (const json::value& v : doc.as_array()) records.push_back(recordFromJson(v));
    constants = quvane::kadrel::getDeviceConstants(deviceType);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }

  quvane::kadrel::AWGAssembler assembler(constants);
  try {
    assembler.assembleAsmList(records);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 1;
  }
  if (listing) {
    assembler.printListing(0);
  } else {
    for (uint32_t word : assembler.getMachineCode()) std::printf("0x%08x\n", word);
  }
  if (!elfPath.empty()) {
    quvane::kadrel::ElfWriter writer(2);
    writer.addCodeSection(assembler.getMachineCode());
    if (!writer.saveToFile(elfPath)) {
      std::cerr << "kadrelc: cannot write the image to '" << elfPath << "'\n";
      return 2;
    }
  }
  return 0;
}

}  // namespace kadrelc
