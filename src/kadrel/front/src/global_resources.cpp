#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {
const std::string kDeviceSampleRate = "DEVICE_SAMPLE_RATE";

bool isDeprecated(const std::string& name) {
  return name == "AWG_MONITOR_TRIGGER" || name == "AWG_INTEGRATION_TRIGGER" ||
         name == "AWG_INTEGRATION_ARM";
}
}  // namespace

StaticResources::StaticResources(WarningCallback callback)
    : Resources("static", {}), warningCallback(std::move(callback)) {}

StaticResources::~StaticResources() = default;

Resources::Variable* StaticResources::findVariable(const std::string& varName) {
  // Any look-up counts, found or not: the image then records the rate the program asked for.
  if (varName == kDeviceSampleRate) deviceSampleRateUsed = true;
  Variable* found = Resources::findVariable(varName);
  if (found && isDeprecated(varName))
    warningCallback(ErrorMessages::format(50, varName, "'startQA' function"));
  return found;
}

GlobalResources::GlobalResources(std::shared_ptr<Resources> staticScope)
    : Resources("global", {}) {
  fallback = std::move(staticScope);
  getRegisterCounter() = 1;
  getLabelCounter() = 0;
  getRandomEngine().seed(std::mt19937_64::default_seed);
}

GlobalResources::~GlobalResources() = default;

std::mt19937_64& getRandomEngine() {
  thread_local std::mt19937_64 engine;
  return engine;
}

}  // namespace quvane::kadrel
