// Builders of every instruction-list entry the compiler emits. Generation-independent records
// are built here; the instructions that differ between the two hardware generations go to the
// back end chosen once from the AWG device type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane::kadrel {

class Value;
struct Waveform;
struct PlayConfig;

/// The generation-dependent builders. Each returns one entry with the given line, or throws
/// ResourcesException when the generation has no such instruction.
class AsmCommandsImpl {
 public:
  using Asm = AsmList::Asm;

  virtual ~AsmCommandsImpl() = default;
  /// Whether play configurations carry the waveform's marker bits.
  virtual bool packsMarkerBits() const = 0;
  virtual Asm WWVFQ(int32_t line) const = 0;
  virtual Asm WPRF(int32_t line) const = 0;
  virtual Asm WVF(int32_t regB, int32_t regA, int32_t value, int32_t line) const = 0;
  virtual Asm WVFI(int32_t regB, int32_t regA, int32_t value, int32_t line) const = 0;
  virtual Asm WVFS(int32_t flag, int32_t reg, int32_t value, int32_t line) const = 0;
  virtual Asm WVFT(int32_t reg, int32_t value, int32_t line) const = 0;
  virtual Asm BRZ(int32_t reg, const std::string& label, bool fixed, int32_t line) const = 0;
  virtual Asm SSL(int32_t reg, int32_t line) const = 0;
  virtual Asm SSR(int32_t reg, int32_t line) const = 0;
  virtual Asm LDIOTRIG(int32_t reg, int32_t line) const = 0;
};

/// The back end of an AWG device type: the newer generation for 2, 8, 16 and 32, the older
/// one for every other value. Never fails.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(uint32_t awgDeviceType);

class AsmCommands {
 public:
  using Asm = AsmList::Asm;
  using Asms = std::vector<Asm>;
  using WarningCallback = std::function<void(const std::string&)>;

  AsmCommands(uint32_t awgDeviceType, WarningCallback warningCallback);
  ~AsmCommands();
  AsmCommands(const AsmCommands&) = delete;
  AsmCommands& operator=(const AsmCommands&) = delete;

  /// The source line copied into the entries built next.
  int32_t line = 0;

  const AsmCommandsImpl& impl() const { return *impl_; }

  // Single records with a fixed instruction word.
  Asm PRF(int32_t regB, int32_t regA, int32_t value) const;
  Asm WPRF() const;
  Asm WWVFQ() const;
  Asm WWVF() const;
  Asm CWVF(int32_t value) const;
  Asm CWVFR(int32_t reg) const;
  Asm BRNZ(int32_t reg, const std::string& label, bool fixed) const;
  Asm BRGZ(int32_t reg, const std::string& label, bool fixed) const;
  Asm aluRegister(int32_t opcode, int32_t regB, int32_t regA) const;
  Asm ADDR(int32_t regB, int32_t regA) const;
  Asm SUBR(int32_t regB, int32_t regA) const;
  Asm ANDR(int32_t regB, int32_t regA) const;
  Asm ORR(int32_t regB, int32_t regA) const;
  Asm aluImmediateSingle(int32_t opcode, int32_t regD, int32_t regA, int32_t value) const;
  Asm LD(int32_t reg, int32_t address) const;
  Asm ST(int32_t reg, int32_t address) const;
  Asm LDIO(int32_t reg) const;
  Asm SDIO(int32_t reg) const;
  Asm LUSER(int32_t reg, int32_t address) const;
  Asm SUSER(int32_t reg, int32_t address) const;
  Asm LTRIG(int32_t reg) const;
  Asm STRIG(int32_t reg) const;
  Asm SDI(int32_t reg) const;
  Asm LCNT(int32_t reg, int32_t counter) const;
  Asm WTRIG(int32_t regB, int32_t regA) const;
  Asm WTRIGI(int32_t value) const;
  Asm TRAP() const;
  Asm END() const;
  Asm NOP() const;
  Asm loadZero(int32_t reg) const;
  Asm loadOne(int32_t reg) const;
  Asm storeZeroAt64Plus(int32_t index) const;
  Asm storeZeroAt110() const;
  Asm label(const std::string& name) const;
  Asm logMessage(const std::string& text, bool isError) const;

  // Records built by the generation back end.
  Asm WVF(int32_t regB, int32_t regA, int32_t value) const;
  Asm WVFI(int32_t regB, int32_t regA, int32_t value) const;
  Asm WVFS(int32_t flag, int32_t reg, int32_t value) const;
  Asm WVFT(int32_t reg, int32_t value) const;
  Asm BRZ(int32_t reg, const std::string& label, bool fixed) const;
  Asm JMP(const std::string& label, bool fixed) const;
  Asm SSL(int32_t reg) const;
  Asm SSR(int32_t reg) const;
  Asm LDIOTRIG(int32_t reg) const;

  // Builders of several entries, in program order.
  Asms aluImmediate(int32_t opcode, int32_t regD, int32_t regA, int32_t value) const;
  Asms ADDI(int32_t regD, int32_t regA, int32_t value) const;
  Asms ANDI(int32_t regD, int32_t regA, int32_t value) const;
  Asms XNORI(int32_t regD, int32_t regA, int32_t value) const;
  Asms ADDI(int32_t regD, int32_t regA, const Value& value) const;
  Asms ANDI(int32_t regD, int32_t regA, const Value& value) const;
  Asms ORI(int32_t regD, int32_t regA, const Value& value) const;
  Asms SMAP(int32_t regValue, int32_t regOther, int32_t value) const;
  Asms syncHandshake(int32_t scratch, int32_t maskRegister, bool initiator) const;
  Asms programPreamble() const;

  // Placeholder entries carrying a new program-tree node (node_builders.cpp).
  Asm nodeLoad() const;
  Asm nodeBranch() const;
  Asm nodeLoop() const;
  Asm nodeDummyPlay() const;
  Asm nodeSyncTarvok() const;
  Asm nodeRate(int32_t rate) const;
  Asm nodeSetPrecomp(int32_t value) const;
  Asm nodeSetVar(int32_t reg) const;
  Asm nodeWtrig(int32_t value) const;
  Asm nodeLock(const std::shared_ptr<Waveform>& waveform) const;
  Asm nodeUnlock(const std::shared_ptr<Waveform>& waveform) const;
  Asm nodePlainLoad(const std::shared_ptr<Waveform>& waveform, int32_t first, int32_t second) const;
  Asm nodePlay(const std::shared_ptr<Waveform>& waveform, bool secondChannel, bool option, bool hold,
               int32_t rate, int32_t playMask, bool copyChannels, int32_t first, int32_t second,
               int32_t third, int32_t playMode) const;
  Asm nodeTable(int32_t index, const std::shared_ptr<Waveform>& waveform, bool secondChannel, bool option,
                int32_t rate, int32_t playMask, bool copyChannels, int32_t first, int32_t second) const;
  PlayConfig makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel, bool noWaveValue,
                            bool option, bool hold, int32_t rate, int32_t playMask, bool copyChannels,
                            int32_t playMode) const;

  /// The value's 32-bit word (2^31 to 2^32 - 1 as their bit patterns); a value that no word
  /// holds warns (message 5) and clamps.
  int32_t immediateFromValue(const Value& value) const;

 private:
  Asm entry(Assembler record) const;
  Asm nodeEntry(int32_t type) const;

  std::unique_ptr<AsmCommandsImpl> impl_;
  WarningCallback warningCallback_;
};

}  // namespace quvane::kadrel
