#pragma once

// The two operations that combine whole waveforms of the wavetable into a new signal: several
// waves side by side as channels, and one wave cut or zero-extended to a length. The waveform
// generator's members of the same names forward here.

#include <functional>
#include <string>
#include <vector>

#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_waves/signal.hpp"

namespace quvane::kadrel {

class Wavetable;

using GeneratorWarning = std::function<void(const std::string&)>;

/// Arguments: wave names, then optionally an unsigned minimum length.
Signal interleaveSignals(Wavetable& wavetable, const std::vector<Value>& args,
                         const GeneratorWarning& warning);
/// Arguments: a wave name and an unsigned length; always warns.
Signal grow(Wavetable& wavetable, const std::vector<Value>& args, const GeneratorWarning& warning);

}  // namespace quvane::kadrel
