#pragma once

// A module maker for tests: knows the names of one module of a test's own besides every name of
// the module factory, which it asks for all others.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/api_session/module_maker.hpp"

namespace quvane::test {

class ExtraModuleMaker : public ModuleMaker {
 public:
  /// Makes and starts the test's module.
  using Make = std::function<std::shared_ptr<CoreModule>(threading::ExceptionCarrier&, ClientSession&)>;

  ExtraModuleMaker(std::vector<std::string> names, uint32_t type, Make make)
      : names_(std::move(names)), type_(type), make_(std::move(make)) {}

  std::optional<uint32_t> moduleType(const std::string& name, int32_t clientKind) const override {
    for (const auto& known : names_) {
      if (!known.empty() && name == known) return type_;
    }
    return coreModuleMaker().moduleType(name, clientKind);
  }
  std::vector<std::string> moduleNames(int32_t clientKind) const override {
    std::vector<std::string> names = coreModuleMaker().moduleNames(clientKind);
    for (const auto& known : names_) {
      if (!known.empty()) names.push_back(known);
    }
    return names;
  }
  std::shared_ptr<CoreModule> create(uint32_t type, threading::ExceptionCarrier& carrier, ClientSession& session,
                                     const std::string& saveText) const override {
    return type == type_ ? make_(carrier, session) : coreModuleMaker().create(type, carrier, session, saveText);
  }
  std::shared_ptr<CoreModule> createRecorder(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             uint32_t flags, double bufferSeconds,
                                             const std::string& saveText) const override {
    return coreModuleMaker().createRecorder(carrier, session, flags, bufferSeconds, saveText);
  }

 private:
  std::vector<std::string> names_;
  uint32_t type_;
  Make make_;
};

}  // namespace quvane::test
