#include "quvane/kadrel_backend/asm_commands.hpp"

#include <cmath>
#include <limits>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "quvane/kadrel_front/value.hpp"
#include "record_builders.hpp"

namespace quvane::kadrel {

using detail::record;
using detail::requireRegister;
using namespace opcodes;
using Asm = AsmCommands::Asm;
using Asms = AsmCommands::Asms;

namespace {

// The immediate field is 20 bits wide; both ends of its signed range take the long form.
constexpr int32_t kDirectMin = -524287;
constexpr int32_t kDirectMax = 524286;

void requireRegisters(int32_t first, int32_t second, const std::string& name) {
  requireRegister(first, name);
  requireRegister(second, name);
}

void appendAll(Asms& to, Asms more) {
  for (Asm& e : more) to.push_back(std::move(e));
}

}  // namespace

AsmCommands::AsmCommands(uint32_t awgDeviceType, WarningCallback warningCallback)
    : impl_(makeAsmCommandsImpl(awgDeviceType)), warningCallback_(std::move(warningCallback)) {}

AsmCommands::~AsmCommands() = default;

Asm AsmCommands::entry(Assembler rec) const { return Asm(std::move(rec), line); }

Asm AsmCommands::PRF(int32_t regB, int32_t regA, int32_t value) const {
  requireRegisters(regB, regA, "PRF");
  return entry(record(kPrf, -1, regB, regA, {value}));
}

Asm AsmCommands::WPRF() const { return entry(Assembler(kWprf)); }
Asm AsmCommands::WWVFQ() const { return entry(Assembler(kWwvfq)); }
Asm AsmCommands::WWVF() const { return entry(Assembler(kWwvf)); }
Asm AsmCommands::CWVF(int32_t value) const { return entry(record(kCwvf, -1, -1, -1, {value})); }
Asm AsmCommands::CWVFR(int32_t reg) const { return entry(record(kCwvfr, -1, -1, reg)); }

Asm AsmCommands::BRNZ(int32_t reg, const std::string& label, bool fixed) const {
  requireRegister(reg, "BRNZ");
  return Asm(record(kBrnz, -1, -1, reg, {}, label), line, fixed);
}

Asm AsmCommands::BRGZ(int32_t reg, const std::string& label, bool fixed) const {
  requireRegister(reg, "BRGZ");
  return Asm(record(kBrgz, -1, -1, reg, {}, label), line, fixed);
}

Asm AsmCommands::aluRegister(int32_t opcode, int32_t regB, int32_t regA) const {
  requireRegisters(regB, regA, Assembler::opcodeName(opcode));
  return entry(record(opcode, -1, regB, regA));
}

Asm AsmCommands::ADDR(int32_t regB, int32_t regA) const { return aluRegister(kAddr, regB, regA); }
Asm AsmCommands::SUBR(int32_t regB, int32_t regA) const { return aluRegister(kSubr, regB, regA); }
Asm AsmCommands::ANDR(int32_t regB, int32_t regA) const { return aluRegister(kAndr, regB, regA); }
Asm AsmCommands::ORR(int32_t regB, int32_t regA) const { return aluRegister(kOrr, regB, regA); }

Asm AsmCommands::aluImmediateSingle(int32_t opcode, int32_t regD, int32_t regA, int32_t value) const {
  requireRegisters(regD, regA, Assembler::opcodeName(opcode));
  return entry(record(opcode, regD, -1, regA, {value}));
}

Asm AsmCommands::LD(int32_t reg, int32_t address) const {
  requireRegister(reg, "LD");
  return entry(record(kLd, reg, -1, -1, {address}));
}

Asm AsmCommands::ST(int32_t reg, int32_t address) const {
  requireRegister(reg, "ST");
  return entry(record(kSt, -1, -1, reg, {address}));
}

// The named loads and stores check under their own name first, so a refusal names them.
Asm AsmCommands::LDIO(int32_t reg) const { return requireRegister(reg, "LDIO"), LD(reg, 32); }
Asm AsmCommands::SDIO(int32_t reg) const { return requireRegister(reg, "SDIO"), ST(reg, 32); }
Asm AsmCommands::LUSER(int32_t reg, int32_t address) const {
  return requireRegister(reg, "LUSER"), LD(reg, address);
}
Asm AsmCommands::SUSER(int32_t reg, int32_t address) const {
  return requireRegister(reg, "SUSER"), ST(reg, address);
}
Asm AsmCommands::LTRIG(int32_t reg) const { return requireRegister(reg, "LTRIG"), LD(reg, 34); }
Asm AsmCommands::STRIG(int32_t reg) const { return requireRegister(reg, "STRIG"), ST(reg, 34); }
Asm AsmCommands::SDI(int32_t reg) const { return requireRegister(reg, "SDI"), ST(reg, 33); }
Asm AsmCommands::LCNT(int32_t reg, int32_t counter) const {
  return requireRegister(reg, "LCNT"), LD(reg, 100 + counter);
}

Asm AsmCommands::WTRIG(int32_t regB, int32_t regA) const {
  requireRegisters(regB, regA, "WTRIG");
  return entry(record(kWtrig, -1, regB, regA));
}

Asm AsmCommands::WTRIGI(int32_t value) const { return entry(record(kWtrigi, -1, -1, -1, {value})); }
Asm AsmCommands::TRAP() const { return entry(Assembler(kTrap)); }
Asm AsmCommands::END() const { return entry(Assembler(kEnd)); }
Asm AsmCommands::NOP() const { return entry(Assembler(kNop)); }
Asm AsmCommands::loadZero(int32_t reg) const { return entry(record(kAddi, reg, -1, 0, {0})); }
Asm AsmCommands::loadOne(int32_t reg) const { return entry(record(kAddi, reg, -1, 0, {1})); }

Asm AsmCommands::storeZeroAt64Plus(int32_t index) const {
  return entry(record(kSt, -1, -1, 0, {64 + index}));
}

Asm AsmCommands::storeZeroAt110() const { return ST(0, 110); }

Asm AsmCommands::label(const std::string& name) const {
  return Asm(record(kLabel, -1, -1, -1, {}, name), 0);
}

// The message is reported with the record's line: the line of the call that put it there.
Asm AsmCommands::logMessage(const std::string& text, bool isError) const {
  return entry(record(kMessage, -1, -1, -1, {}, (isError ? "e" : "i") + text));
}

Asm AsmCommands::WVF(int32_t regB, int32_t regA, int32_t value) const {
  requireRegister(regB, "WVF");
  return impl_->WVF(regB, regA, value, line);
}

Asm AsmCommands::WVFI(int32_t regB, int32_t regA, int32_t value) const {
  requireRegister(regB, "WVFI");
  return impl_->WVFI(regB, regA, value, line);
}

Asm AsmCommands::WVFS(int32_t flag, int32_t reg, int32_t value) const {
  // The flag is one bit of the word; larger values would change the register field.
  if (flag >= 2) {
    throw ResourcesException("WVFS: " + ErrorMessages::format(5, flag, 1));
  }
  return impl_->WVFS(flag, reg < 0 ? 0 : reg, value, line);
}

Asm AsmCommands::WVFT(int32_t reg, int32_t value) const { return impl_->WVFT(reg, value, line); }

Asm AsmCommands::BRZ(int32_t reg, const std::string& label, bool fixed) const {
  requireRegister(reg, "BRZ");
  return impl_->BRZ(reg, label, fixed, line);
}

Asm AsmCommands::JMP(const std::string& label, bool fixed) const {
  return impl_->BRZ(0, label, fixed, line);
}

Asm AsmCommands::SSL(int32_t reg) const {
  requireRegister(reg, "SSL");
  return impl_->SSL(reg, line);
}

Asm AsmCommands::SSR(int32_t reg) const {
  requireRegister(reg, "SSR");
  return impl_->SSR(reg, line);
}

Asm AsmCommands::LDIOTRIG(int32_t reg) const {
  requireRegister(reg, "LDIOTRIG");
  return impl_->LDIOTRIG(reg, line);
}

Asms AsmCommands::aluImmediate(int32_t opcode, int32_t regD, int32_t regA, int32_t value) const {
  const std::string name = Assembler::opcodeName(opcode);
  requireRegisters(regD, regA, name);
  if (value >= kDirectMin && value <= kDirectMax) return {aluImmediateSingle(opcode, regD, regA, value)};

  const int32_t low = value & 0xFFF;
  const auto high = static_cast<int32_t>(static_cast<uint32_t>(value) >> 12);
  if (opcode == kAddi) {
    return {entry(record(kAddi, regD, -1, regA, {low})), entry(record(kAddiu, regD, -1, regD, {high}))};
  }
  int32_t registerForm = 0;
  switch (opcode) {
    case kAndi: registerForm = kAndr; break;
    case kOri: registerForm = kOrr; break;
    case kXnori: registerForm = kXnorr; break;
    default: throw ResourcesException(ErrorMessages::format(210, name));
  }
  // The value is built in regD first, then combined with regA.
  Asms out{entry(record(kAddi, regD, -1, 0, {low})), entry(record(kAddiu, regD, -1, regD, {high}))};
  Asm combined;
  combined = aluRegister(registerForm, regD, regA);
  out.push_back(std::move(combined));
  return out;
}

Asms AsmCommands::ADDI(int32_t regD, int32_t regA, int32_t value) const {
  return aluImmediate(kAddi, regD, regA, value);
}
Asms AsmCommands::ANDI(int32_t regD, int32_t regA, int32_t value) const {
  return aluImmediate(kAndi, regD, regA, value);
}
Asms AsmCommands::XNORI(int32_t regD, int32_t regA, int32_t value) const {
  return aluImmediate(kXnori, regD, regA, value);
}
Asms AsmCommands::ADDI(int32_t regD, int32_t regA, const Value& value) const {
  return aluImmediate(kAddi, regD, regA, immediateFromValue(value));
}
Asms AsmCommands::ANDI(int32_t regD, int32_t regA, const Value& value) const {
  return aluImmediate(kAndi, regD, regA, immediateFromValue(value));
}
Asms AsmCommands::ORI(int32_t regD, int32_t regA, const Value& value) const {
  return aluImmediate(kOri, regD, regA, immediateFromValue(value));
}

Asms AsmCommands::SMAP(int32_t regValue, int32_t regOther, int32_t value) const {
  requireRegisters(regValue, regOther, "SMAP");
  Asms out = aluImmediate(kAddi, regValue, 0, value);
  out.push_back(ST(regValue, 98));
  out.push_back(ST(regOther, 99));
  return out;
}

Asms AsmCommands::syncHandshake(int32_t scratch, int32_t maskRegister, bool initiator) const {
  Asms out = aluImmediate(kAddi, maskRegister, 0, 0x400000);
  if (initiator) {
    appendAll(out, aluImmediate(kAddi, scratch, 0, 1));
    out.push_back(SUSER(scratch, 68));
    appendAll(out, aluImmediate(kAddi, scratch, 0, 0x800000));
    out.push_back(WTRIG(scratch, scratch));
    out.push_back(ST(0, 68));
    out.push_back(WTRIG(maskRegister, maskRegister));
    out.push_back(ST(0, 68));
  } else {
    appendAll(out, aluImmediate(kAddi, scratch, 0, 0x800000));
    out.push_back(WTRIG(scratch, scratch));
    appendAll(out, aluImmediate(kAddi, scratch, 0, 1));
    out.push_back(SUSER(scratch, 69));
    out.push_back(WTRIG(maskRegister, maskRegister));
    out.push_back(ST(0, 69));
  }
  return out;
}

Asms AsmCommands::programPreamble() const { return {ST(0, 68), ST(0, 69)}; }

int32_t AsmCommands::immediateFromValue(const Value& value) const {
  // A number that a 32-bit word holds is that word, 2^31 to 2^32 - 1 as the bit pattern the
  // register then holds (0xFFFF0000 is a mask, not a number to clamp); only numbers that no word
  // holds clamp, with the warning.
  if (value.kind() == Value::kindDouble) {
    const double whole = std::trunc(value.toDouble());
    if (whole >= 4294967296.0) {
      warningCallback_(ErrorMessages::format(5, value.toDouble(), 32));
      return std::numeric_limits<int32_t>::max();
    }
    if (whole < static_cast<double>(std::numeric_limits<int32_t>::min())) {
      warningCallback_(ErrorMessages::format(5, value.toDouble(), 32));
      return std::numeric_limits<int32_t>::min();
    }
  }
  try {
    return value.toInt();
  } catch (const boost::numeric::positive_overflow&) {
    warningCallback_(ErrorMessages::format(5, value.toDouble(), 32));
    return std::numeric_limits<int32_t>::max();
  } catch (const boost::numeric::negative_overflow&) {
    warningCallback_(ErrorMessages::format(5, value.toDouble(), 32));
    return std::numeric_limits<int32_t>::min();
  }
}

}  // namespace quvane::kadrel
