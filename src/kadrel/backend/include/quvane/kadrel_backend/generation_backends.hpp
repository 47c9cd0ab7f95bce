// The two instruction-set generations' builders of the instructions that differ between them.
#pragma once

#include "quvane/kadrel_backend/asm_commands.hpp"

namespace quvane::kadrel {

/// The older generation (AWG device types 1 and 4).
class AsmCommandsImplTarvok final : public AsmCommandsImpl {
 public:
  bool packsMarkerBits() const override;
  Asm WWVFQ(int32_t line) const override;
  Asm WPRF(int32_t line) const override;
  Asm WVF(int32_t regB, int32_t regA, int32_t value, int32_t line) const override;
  Asm WVFI(int32_t regB, int32_t regA, int32_t value, int32_t line) const override;
  Asm WVFS(int32_t flag, int32_t reg, int32_t value, int32_t line) const override;
  Asm WVFT(int32_t reg, int32_t value, int32_t line) const override;
  Asm BRZ(int32_t reg, const std::string& label, bool fixed, int32_t line) const override;
  Asm SSL(int32_t reg, int32_t line) const override;
  Asm SSR(int32_t reg, int32_t line) const override;
  Asm LDIOTRIG(int32_t reg, int32_t line) const override;
};

/// The newer generation (AWG device types 2, 8, 16 and 32).
class AsmCommandsImplBelmir final : public AsmCommandsImpl {
 public:
  bool packsMarkerBits() const override;
  Asm WWVFQ(int32_t line) const override;
  Asm WPRF(int32_t line) const override;
  Asm WVF(int32_t regB, int32_t regA, int32_t value, int32_t line) const override;
  Asm WVFI(int32_t regB, int32_t regA, int32_t value, int32_t line) const override;
  Asm WVFS(int32_t flag, int32_t reg, int32_t value, int32_t line) const override;
  Asm WVFT(int32_t reg, int32_t value, int32_t line) const override;
  Asm BRZ(int32_t reg, const std::string& label, bool fixed, int32_t line) const override;
  Asm SSL(int32_t reg, int32_t line) const override;
  Asm SSR(int32_t reg, int32_t line) const override;
  Asm LDIOTRIG(int32_t reg, int32_t line) const override;
};

}  // namespace quvane::kadrel
