#pragma once

// Stand-in for the waveform generator (built in the planner library) with the two members the
// built-in table asks of it, under their own names. Until the generator is on this branch it
// knows no function, so a name that no other table takes ends as an unknown function.

#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel/error_messages.hpp"
#include "quvane/kadrel/value.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"

namespace quvane::kadrel {

class WaveformGenerator {
 public:
  virtual ~WaveformGenerator() = default;
  virtual bool hasFunction(const std::string& /*name*/) const { return false; }
  /// A new result whose single value is of kind wave and names the generated waveform.
  virtual std::shared_ptr<EvalResults> callToEvalResults(const std::string& name,
                                                         const std::vector<Value>& /*arguments*/) {
    throw WaveformGeneratorValueException(ErrorMessages::format(210, name), 0);
  }
};

}  // namespace quvane::kadrel
