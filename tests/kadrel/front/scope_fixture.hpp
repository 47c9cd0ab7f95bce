// The two root scopes of one compilation for a device type, as the compiler sets them up, with
// the warnings the static scope passes on.
#pragma once

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/global_resources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quvane::kadrel::testing {

struct Compilation {
  explicit Compilation(std::uint32_t deviceType,
                       double sampleRate = std::numeric_limits<double>::quiet_NaN()) {
    staticScope = std::make_shared<StaticResources>(
        [this](const std::string& text) { warnings.push_back(text); });
    AWGCompilerConfig config;
    config.deviceType = deviceType;
    config.sampleRate = sampleRate;
    Resources::definePredefinedConstants(*staticScope, config,
                                         getDeviceConstants(deviceType));
    global = std::make_shared<GlobalResources>(staticScope);
  }

  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

// The text of the ResourcesException that `action` throws; fails the test when none is thrown.
template <class Action>
std::string resourcesError(Action&& action) {
  try {
    action();
  } catch (const ResourcesException& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ResourcesException";
  return {};
}

}  // namespace quvane::kadrel::testing
