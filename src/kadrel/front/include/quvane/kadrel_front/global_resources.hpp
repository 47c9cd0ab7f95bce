// The two root scopes of every compilation: the static scope of predefined constants, which
// watches the sample-rate constant and warns about deprecated names, and the global scope,
// whose construction restarts the thread's register, label and random-number sequences.
#pragma once

#include "quvane/kadrel_front/resources.hpp"

#include <functional>
#include <random>

namespace quvane::kadrel {

class StaticResources : public Resources {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  explicit StaticResources(WarningCallback warningCallback);
  ~StaticResources() override;

  Variable* findVariable(const std::string& name) override;

  bool deviceSampleRateUsed = false;
  WarningCallback warningCallback;
};

class GlobalResources : public Resources {
 public:
  explicit GlobalResources(std::shared_ptr<Resources> staticScope);
  ~GlobalResources() override;
};

// The calling thread's engine, made with the generator's default seed on first use.
std::mt19937_64& getRandomEngine();

}  // namespace quvane::kadrel
