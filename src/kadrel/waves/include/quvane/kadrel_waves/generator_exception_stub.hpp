#pragma once

// Stand-in for the waveform generator's two exception types until the generator is on this
// branch: a malformed call, and a call whose argument values are wrong (with the argument's
// 1-based position, 0 when no single argument is at fault).

#include <cstdint>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

class WaveformGeneratorException : public MessageException {
 public:
  explicit WaveformGeneratorException(std::string message)
      : MessageException(std::move(message), "WaveformGenerator Exception") {}
};

class WaveformGeneratorValueException : public MessageException {
 public:
  WaveformGeneratorValueException(std::string message, int64_t argumentIndex)
      : MessageException(std::move(message), "WaveformGenerator Value Exception"),
        argumentIndex(argumentIndex) {}
  int64_t argumentIndex;
};

}  // namespace quvane::kadrel
