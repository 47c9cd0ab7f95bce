#pragma once

// How one device node is written by a compiled program: its register, the encoding of its value
// and the write path. The register tables map device-relative node paths to these records.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quvane::kadrel {

/// Encoding of a node's value; the code is stored as it is, so any 32-bit value may occur.
enum class RegisterKind : std::uint32_t {
  Integer = 0,
  Long = 1,
  Float = 2,
  Double = 3,
  Frequency = 4,
  Phase = 5,
};

/// Words the value takes in the register space (and in the node list); unknown codes take one.
std::uint32_t registerWordCount(RegisterKind kind);

/// The enumerator's name, or an empty view for a code outside the enumeration.
std::string_view registerKindName(RegisterKind kind);

struct RegisterDescriptor {
  std::uint32_t address = 0;
  RegisterKind kind = RegisterKind::Integer;
  /// Written through the direct-write user registers with `directTarget` as selector, not
  /// through the mailbox; `directTarget` 0 can be a direct node (oscillator 0).
  bool direct = false;
  std::uint32_t directTarget = 0;

  friend bool operator==(const RegisterDescriptor&, const RegisterDescriptor&) = default;
};

/// Device-relative node path to descriptor; std::string orders byte-wise (unsigned char).
using NodeRegisterMap = std::map<std::string, RegisterDescriptor>;

}  // namespace quvane::kadrel
