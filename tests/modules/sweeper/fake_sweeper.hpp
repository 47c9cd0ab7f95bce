#pragma once

// A stand-in for a sweeper implementation in the facade tests: a module with the sweeper
// parameter tree built from the shared descriptors, the sweeper's save object, and the kind the
// facade chose for it.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::test {

class FakeSweeper final : public BasicCoreModule, public SharedMaker<FakeSweeper> {
 public:
  FakeSweeper(std::string kind, const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
              const std::string& baseDirectory, const std::string& moduleText)
      : BasicCoreModule(name, carrier, session, baseDirectory, moduleText),
        kind(std::move(kind)),
        save_(makeSweeperSave(carrier, *this, mutableSaveDirectory())) {
    const ModuleParamFactory factory = paramFactory();
    for (const auto& node : sweeper::all()) {
      std::visit(
          [&](const auto* n) {
            using N = std::decay_t<decltype(*n)>;
            if constexpr (std::is_same_v<N, ModuleNode<std::string>>) {
              factory.makeString(strings_.emplace_back(), n->name, n->defaultValue, n->flags);
            } else if constexpr (std::is_same_v<N, ModuleNode<double>>) {
              factory.makeDouble(doubles_.emplace_back(), n->name, n->defaultValue, n->flags, n->limits());
            } else {
              factory.makeInt(integers_.emplace_back(), n->name, n->defaultValue, n->flags, n->limits());
            }
          },
          node);
    }
  }

  /// "general" or "fenvik".
  const std::string kind;

 protected:
  void onStart() override { save_.attachToModule(*this); }
  void run() override {
    processPendingRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double doProgress() override { return 0.25; }

 private:
  ModuleSave save_;
  std::vector<std::shared_ptr<ModuleParamString>> strings_;
  std::vector<std::shared_ptr<ModuleParamDouble>> doubles_;
  std::vector<std::shared_ptr<ModuleParamInt>> integers_;
};

inline SweeperMaker fakeMaker(const std::string& kind) {
  return [kind](const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                const std::string& baseDirectory, const std::string& moduleText) -> std::shared_ptr<CoreModule> {
    return FakeSweeper::make(kind, name, carrier, session, baseDirectory, moduleText);
  };
}

inline SweeperMakers fakeMakers() { return {fakeMaker("general"), fakeMaker("fenvik")}; }

}  // namespace quvane::test
