#include "quvane/kadrel_backend/generation_backends.hpp"

#include "record_builders.hpp"

namespace quvane::kadrel {

using detail::record;
using detail::refuseOpcode;
using namespace opcodes;
using Asm = AsmList::Asm;

std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(uint32_t awgDeviceType) {
  switch (awgDeviceType) {
    case 2:
    case 8:
    case 16:
    case 32: return std::make_unique<AsmCommandsImplBelmir>();
    default: return std::make_unique<AsmCommandsImplTarvok>();
  }
}

// ---- older generation

bool AsmCommandsImplTarvok::packsMarkerBits() const { return false; }

Asm AsmCommandsImplTarvok::WWVFQ(int32_t) const { refuseOpcode("WWVFQ"); }

Asm AsmCommandsImplTarvok::WPRF(int32_t line) const { return Asm(Assembler(kWprf), line); }

Asm AsmCommandsImplTarvok::WVF(int32_t regB, int32_t regA, int32_t value, int32_t line) const {
  return Asm(record(kWvf, -1, regB, regA, {value}), line);
}

Asm AsmCommandsImplTarvok::WVFI(int32_t regB, int32_t regA, int32_t value, int32_t line) const {
  // The older "wvfi" indexes through its first register only; a second one cannot be encoded.
  if (regA != 0) throw ResourcesException(ErrorMessages::format(0, "WVFI"));
  return Asm(record(kWvfi, -1, regB, 0, {value}), line);
}

Asm AsmCommandsImplTarvok::WVFS(int32_t, int32_t, int32_t, int32_t) const { refuseOpcode("WVFS"); }

Asm AsmCommandsImplTarvok::WVFT(int32_t, int32_t, int32_t) const { refuseOpcode("WVFT"); }

Asm AsmCommandsImplTarvok::BRZ(int32_t reg, const std::string& label, bool fixed, int32_t line) const {
  return Asm(record(kBrz, -1, -1, reg, {}, label), line, fixed);
}

Asm AsmCommandsImplTarvok::SSL(int32_t reg, int32_t line) const {
  return Asm(record(kSsl, -1, reg, reg), line);
}

Asm AsmCommandsImplTarvok::SSR(int32_t reg, int32_t line) const {
  return Asm(record(kSsr, -1, reg, reg), line);
}

Asm AsmCommandsImplTarvok::LDIOTRIG(int32_t reg, int32_t line) const {
  return Asm(record(kLd, reg, -1, -1, {96}), line);
}

// ---- newer generation

bool AsmCommandsImplBelmir::packsMarkerBits() const { return true; }

Asm AsmCommandsImplBelmir::WWVFQ(int32_t line) const { return Asm(Assembler(kWwvfq), line); }

// The newer sequencer prefetches on its own; the slot keeps its place in the list only.
Asm AsmCommandsImplBelmir::WPRF(int32_t line) const { return Asm(Assembler(kPlaceholder), line); }

Asm AsmCommandsImplBelmir::WVF(int32_t regB, int32_t regA, int32_t value, int32_t line) const {
  if (regA == 0) return Asm(record(kWvfe, -1, -1, regB, {value}), line);
  return Asm(record(kWvf, -1, regB, regA, {value}), line);
}

Asm AsmCommandsImplBelmir::WVFI(int32_t, int32_t, int32_t, int32_t) const { refuseOpcode("WVFI"); }

Asm AsmCommandsImplBelmir::WVFS(int32_t flag, int32_t reg, int32_t value, int32_t line) const {
  Assembler a = record(kWvfs, -1, -1, reg, {value});
  a.leadImmediates = {flag != 0 ? 1 : 0};
  return Asm(std::move(a), line);
}

Asm AsmCommandsImplBelmir::WVFT(int32_t reg, int32_t value, int32_t line) const {
  return Asm(record(kWvfet, -1, -1, reg, {value}), line);
}

Asm AsmCommandsImplBelmir::BRZ(int32_t reg, const std::string& label, bool fixed, int32_t line) const {
  if (reg == 0) return Asm(record(kJmp, -1, -1, -1, {}, label), line, fixed);
  return Asm(record(kBrz, -1, -1, reg, {}, label), line, fixed);
}

Asm AsmCommandsImplBelmir::SSL(int32_t reg, int32_t line) const {
  return Asm(record(kSsl, -1, reg, 0), line);
}

Asm AsmCommandsImplBelmir::SSR(int32_t reg, int32_t line) const {
  return Asm(record(kSsr, -1, reg, 0), line);
}

Asm AsmCommandsImplBelmir::LDIOTRIG(int32_t reg, int32_t line) const {
  return Asm(record(kLd, reg, -1, -1, {104}), line);
}

}  // namespace quvane::kadrel
