#include "optimize_mode.hpp"

#include <iostream>
#include <stdexcept>
#include <vector>

#include <boost/json.hpp>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_optimizer.hpp"
#include "records_mode.hpp"

namespace kadrelc {

namespace json = boost::json;
using quvane::kadrel::AsmList;
using quvane::kadrel::AsmOptimizer;
using quvane::kadrel::Assembler;

namespace {

AsmList::Asm entryFromJson(const json::value& v) {
  if (!v.is_object()) throw std::runtime_error("record: not an object");
  json::object record = v.as_object();
  int32_t line = 0;
  bool fixed = false;
  if (const json::value* l = record.if_contains("line")) {
    if (!l->is_int64() || l->as_int64() < INT32_MIN || l->as_int64() > INT32_MAX) throw std::runtime_error("line: not an int32");
    line = static_cast<int32_t>(l->as_int64());
    record.erase("line");
  }
  if (const json::value* f = record.if_contains("fixed")) {
    if (!f->is_bool()) throw std::runtime_error("fixed: not a boolean");
    fixed = f->as_bool();
    record.erase("fixed");
  }
  return AsmList::Asm(recordFromJson(record), line, fixed);
}

// Mnemonics where the word has one; pseudo records and unknown words as numbers.
json::object toJson(const AsmList::Asm& e) {
  const Assembler& a = e.assembler;
  json::object o;
  const std::string name = Assembler::opcodeName(a.opcode);
  if (name.empty()) o["opcode"] = a.opcode;
  else o["opcode"] = name;
  if (!a.leadImmediates.empty()) o["leadImmediates"] = json::value_from(a.leadImmediates);
  if (a.regD != -1) o["regD"] = a.regD;
  if (a.regB != -1) o["regB"] = a.regB;
  if (a.regA != -1) o["regA"] = a.regA;
  if (!a.immediates.empty()) o["immediates"] = json::value_from(a.immediates);
  if (!a.label.empty()) o["label"] = a.label;
  if (e.line != 0) o["line"] = e.line;
  if (e.fixed) o["fixed"] = true;
  return o;
}

}  // namespace

int runOptimizeMode(const std::string& path, uint32_t deviceType, uint64_t options, OptimizeStage stage) {
  std::vector<AsmList::Asm> list;
  quvane::kadrel::DeviceConstants constants;
  try {
    const json::value doc = json::parse(readInput(path));
    if (!doc.is_array()) throw std::runtime_error("the records must be a JSON list");
    for (const json::value& v : doc.as_array()) list.push_back(entryFromJson(v));
    constants = quvane::kadrel::getDeviceConstants(deviceType);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }

  std::vector<std::string> messages;
  const auto reporter = [&messages](const char* kind) {
    return [&messages, kind](const std::string& text, int32_t line) {
      messages.push_back(std::string(kind) + " " + std::to_string(line) + ": " + text);
    };
  };
  AsmOptimizer optimizer(constants, options, reporter("error"), reporter("info"));
  // Fresh registers of the retry are numbered from here, as in a compile that handed out
  // every register of its list.
  quvane::kadrel::Resources::getRegisterCounter() = 0;
  int status = 0;
  try {
    if (stage != OptimizeStage::Optimize) list = optimizer.removeUnreachable(list);
    if (stage != OptimizeStage::Unreachable) list = optimizer.optimize(list);
  } catch (const quvane::kadrel::OptimizeException& e) {
    messages.push_back("error " + std::to_string(e.line()) + ": " + e.what());
    status = 1;
  }
  if (status == 0) {
    for (const AsmList::Asm& e : list) std::cout << json::serialize(toJson(e)) << "\n";
  }
  for (const std::string& m : messages) std::cout << m << "\n";
  return status;
}

}  // namespace kadrelc
