// setInt, setDouble and resetOscPhase on EVRANO write an instrument node while the sequencer
// runs: the value goes to fixed user registers, either straight to the direct-write registers
// with a commit, or into the firmware's mailbox followed by a trap.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_builtins/node_register_lookup.hpp"
#include "register_words.hpp"

namespace quvane::kadrel {

namespace {

// User registers of the two write paths.
constexpr std::int32_t kMailboxCommand = 16;
constexpr std::int32_t kMailboxAddress = 17;
constexpr std::int32_t kMailboxLow = 18;
constexpr std::int32_t kMailboxHigh = 19;
constexpr std::int32_t kMailboxScale = 20;
constexpr std::int32_t kDirectCommitOneWord = 22;
constexpr std::int32_t kDirectLow = 23;
constexpr std::int32_t kDirectCommitTwoWords = 24;
constexpr std::int32_t kDirectHigh = 25;

// The character class \w of the standard grammar in the classic locale.
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole-text match of "/([0-9]+)/([\w/]+[\w])", done by a single scan: a recursive regex
// matcher runs out of stack on a long path.
bool splitCorePrefix(const std::string& text, std::string& core, std::string& rest) {
  if (text.empty() || text[0] != '/') return false;
  std::size_t slash = 1;
  while (slash < text.size() && isDigit(text[slash])) ++slash;
  if (slash == 1 || slash >= text.size() || text[slash] != '/') return false;
  const std::string_view tail(text.data() + slash + 1, text.size() - slash - 1);
  if (tail.size() < 2 || !isWordCharacter(tail.back())) return false;
  for (char c : tail) {
    if (!isWordCharacter(c) && c != '/') return false;
  }
  core.assign(text, 1, slash - 1);
  rest.assign(tail);
  return true;
}

// Whole-text match of "sines/[0-9]+/oscselect".
bool isSineOscillatorSelection(const std::string& path) {
  constexpr std::string_view head = "sines/";
  constexpr std::string_view tail = "/oscselect";
  if (path.size() <= head.size() + tail.size()) return false;
  if (path.compare(0, head.size(), head) != 0) return false;
  if (path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return false;
  for (std::size_t i = head.size(); i < path.size() - tail.size(); ++i) {
    if (!isDigit(path[i])) return false;
  }
  return true;
}

// Low 32 bits of the core number; a number that does not fit 64 bits names no core.
bool parseCoreNumber(const std::string& digits, std::uint32_t& core) {
  std::uint64_t number = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  core = static_cast<std::uint32_t>(number);
  return true;
}

std::int32_t floatBits(double x) { return std::bit_cast<std::int32_t>(static_cast<float>(x)); }

struct Words {
  std::int32_t low = 0;
  std::int32_t high = 0;
};

Words splitWords(std::uint64_t bits) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32))};
}

bool isTwoWordKind(RegisterKind kind) { return registerWordCount(kind) == 2; }

std::int32_t mailboxCommand(RegisterKind kind, bool varValue) {
  switch (kind) {
    case RegisterKind::Long: return 2;
    case RegisterKind::Float: return varValue ? 12 : 3;
    case RegisterKind::Double: return varValue ? 13 : 4;
    case RegisterKind::Frequency: return 2;
    case RegisterKind::Phase: return 3;
    default: return 1;
  }
}

bool sendsScale(RegisterKind kind) {
  return kind == RegisterKind::Integer || kind == RegisterKind::Long || kind == RegisterKind::Float ||
         kind == RegisterKind::Double;
}

}  // namespace

RegisterDescriptor CustomFunctions::lookupRegister(const std::string& path) {
  return quvane::kadrel::lookupRegister(nodeRegisterMap, static_cast<int>(config.deviceType), path);
}

CustomFunctions::ResultPtr CustomFunctions::writeNode(const EvalResultValue& path, const EvalResultValue& value,
                                                      const EvalResultValue& third, const ScopePtr& /*scope*/) {
  auto result = std::make_shared<EvalResults>();
  if (path.attribute == VarType::attrArg) return result;

  const std::string text = path.value.toString();
  std::string nodePath = text;
  std::string core;
  std::string rest;
  if (splitCorePrefix(text, core, rest)) {
    std::uint32_t coreNumber = 0;
    if (!parseCoreNumber(core, coreNumber)) {
      throw CustomFunctionsValueException(ErrorMessages::format(128, text), 0);
    }
    if (coreNumber == config.coreIndex) return result;
    nodePath = rest;
  }

  const RegisterDescriptor descriptor = lookupRegister(nodePath);
  if (isSineOscillatorSelection(nodePath) && !hasOption("MF")) {
    throw CustomFunctionsValueException(ErrorMessages::format(129, nodePath), 0);
  }

  const RegisterKind kind = descriptor.kind;
  const bool varValue = value.type == VarType::var;
  if (varValue) {
    if (kind == RegisterKind::Frequency) throw CustomFunctionsException(ErrorMessages::format(126, text));
    if (kind == RegisterKind::Phase) throw CustomFunctionsException(ErrorMessages::format(127, text));
    if (descriptor.direct && (kind == RegisterKind::Float || kind == RegisterKind::Double)) {
      throw CustomFunctionsException(ErrorMessages::format(124, text));
    }
  }

  // The compile-time value as the words the node's encoding gives; an Integer is loaded from
  // the value itself so that its conversion warns and clamps like any other immediate.
  Words words;
  if (!varValue) {
    const double d = value.value.toDouble();
    switch (kind) {
      case RegisterKind::Long: {
        const std::int64_t truncated = truncateToInt64(d);
        if (d != static_cast<double>(truncated)) warningCallback(ErrorMessages::format(125, text, "long"));
        words = splitWords(static_cast<std::uint64_t>(truncated));
        break;
      }
      case RegisterKind::Float: words.low = floatBits(d); break;
      case RegisterKind::Double: words = splitWords(std::bit_cast<std::uint64_t>(d)); break;
      case RegisterKind::Frequency:
        words = splitWords(static_cast<std::uint64_t>(frequencyWord(d, deviceSampleRate())));
        break;
      case RegisterKind::Phase: words.low = phaseWord(d); break;
      default:
        // Only a fraction loses precision; a number past the 32-bit words warns when it is loaded.
        if (d != std::trunc(d)) warningCallback(ErrorMessages::format(125, text, "integer"));
        break;
    }
  }

  const auto t = static_cast<std::int32_t>(Resources::newRegister());
  std::vector<AsmList::Asm> records;
  auto load = [&](std::int32_t word) {
    auto entries = asmCommands->ADDI(t, 0, word);
    records.insert(records.end(), entries.begin(), entries.end());
  };
  auto loadLow = [&] {
    if (kind == RegisterKind::Integer || registerKindName(kind).empty()) {
      auto entries = asmCommands->ADDI(t, 0, value.value);
      records.insert(records.end(), entries.begin(), entries.end());
    } else {
      load(words.low);
    }
  };
  auto store = [&](std::int32_t reg, std::int32_t address) { records.push_back(asmCommands->SUSER(reg, address)); };

  if (descriptor.direct) {
    const bool twoWords = isTwoWordKind(kind);
    if (varValue) {
      store(value.reg, kDirectLow);
      if (twoWords) store(0, kDirectHigh);
    } else {
      loadLow();
      store(t, kDirectLow);
      if (twoWords) {
        load(words.high);
        store(t, kDirectHigh);
      }
    }
    load(static_cast<std::int32_t>(descriptor.directTarget));
    store(t, twoWords ? kDirectCommitTwoWords : kDirectCommitOneWord);
  } else {
    load(mailboxCommand(kind, varValue));
    store(t, kMailboxCommand);
    load(static_cast<std::int32_t>(descriptor.address));
    store(t, kMailboxAddress);
    if (varValue) {
      store(value.reg, kMailboxLow);
      if (kind == RegisterKind::Long) store(0, kMailboxHigh);
    } else {
      loadLow();
      store(t, kMailboxLow);
      if (isTwoWordKind(kind)) {
        load(words.high);
        store(t, kMailboxHigh);
      }
    }
    if (sendsScale(kind)) {
      load(floatBits(third.value.toDouble()));
      store(t, kMailboxScale);
    }
    if (config.deviceType == EVRANO) {
      const auto u = static_cast<std::int32_t>(Resources::newRegister());
      records.push_back(asmCommands->LUSER(u, 0));
      store(u, 0);
    }
    records.push_back(asmCommands->TRAP());
  }

  addToNodeList(static_cast<std::int32_t>(descriptor.address),
                static_cast<std::int32_t>(registerWordCount(kind)));
  result->append(std::move(records));
  if (!descriptor.direct && config.coreCount >= 2) result = syncCores(result);
  return result;
}

void CustomFunctions::addToNodeList(std::int32_t address, std::int32_t words) {
  // Compared against every entry, counts included, as the node-list section is read that way.
  for (std::int32_t entry : nodeListEntries) {
    if (entry == address) return;
  }
  nodeListEntries.push_back(address);
  nodeListEntries.push_back(words);
}

double CustomFunctions::deviceSampleRate() const {
  constexpr const char* kName = "DEVICE_SAMPLE_RATE";
  if (staticScope && staticScope->variableExists(kName)) {
    return staticScope->readConst(kName, true).value.toDouble();
  }
  return deviceConstants.defaultSampleRate;
}

CustomFunctions::ResultPtr CustomFunctions::syncCores(ResultPtr result) const {
  if (config.deviceType == EVRANO) {
    result->append(asmCommands->storeZeroAt110());
  } else if (config.deviceType == CATRELLI) {
    AsmList::Asm entry;
    entry.line = asmCommands->line;
    entry.node = std::make_shared<Node>();
    entry.node->asmId = entry.id;
    entry.node->type = Node::SYNC_TARVOK;
    result->node = entry.node;
    result->append(std::move(entry));
  }
  return result;
}

}  // namespace quvane::kadrel
