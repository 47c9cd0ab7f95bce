#pragma once

// A small module of the tests (never in the factory) that exercises the framework's roads: a run
// step that produces results of several node types, an execute whose reset can block for a set
// time, a parameter whose change callback fails, a run step that fails on request (also one held
// before it serves the sets queued meanwhile), and parameters of every class.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quvane/api_session/module_maker.hpp"
#include "quvane/test/extra_module_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane::test {

class TestModule final : public BasicCoreModule {
 public:
  /// A "failset" of this value fails as a set that met a lost server does.
  static constexpr int64_t kLostServer = 32780;
  static constexpr const char* kName = "testModule";

  TestModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory = "",
             std::string name = kName);
  ~TestModule() override;

  /// Resets of the measurement so far (module thread).
  uint64_t resets() const { return resets_.load(); }
  /// The next run step waits, before it serves any request, until `releaseHeldStep`, and then fails.
  void holdNextStepThenFail();
  /// The same, and the step then goes on.
  void holdNextStep();
  /// True once the step asked for by `holdNextStep...` waits.
  bool holdsStep();
  void releaseHeldStep();

  // Members bound to parameters, read on the module thread.
  long long count = 10;
  double gain = 1.0;
  std::string label = "start";
  unsigned int narrow = 0;
  bool enable = false;

 protected:
  void run() override;
  double doProgress() override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;
  void onSave(const std::string& fileName) override;

 private:
  std::shared_ptr<ModuleParamInt> countParam_;
  std::shared_ptr<ModuleParamDouble> gainParam_;
  std::shared_ptr<ModuleParamString> labelParam_;
  std::shared_ptr<ModuleParamInt> narrowParam_;
  std::shared_ptr<ModuleParamInt> enableParam_;
  std::shared_ptr<ModuleParamDouble> resetDelayParam_;
  std::shared_ptr<ModuleParamInt> failSetParam_;
  std::shared_ptr<ModuleParamInt> failRunParam_;
  std::shared_ptr<ModuleParamInt> stepsParam_;
  std::shared_ptr<ModuleParamVector<double>> vectorParam_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> waveParam_;
  std::shared_ptr<ModuleParamString> saveFileNameParam_;
  std::shared_ptr<ModuleParamInt> saveFormatParam_;
  std::shared_ptr<ModuleParamInt> saveSaveParam_;
  std::shared_ptr<ModuleParamString> saveDirectoryParam_;

  // Results, made on the module thread and copied out by reads.
  std::mutex resultsMutex_;
  std::vector<double> values_;
  std::vector<std::string> labels_;
  uint64_t step_ = 0;
  std::atomic<uint64_t> resets_{0};
  enum class Hold { kNone, kAsked, kHeld, kReleased };
  std::mutex holdMutex_;
  std::condition_variable holdCondition_;
  Hold hold_ = Hold::kNone;
  bool failAfterHold_ = false;
};

/// Knows "testModule" (and, with `standInName`, that name too) besides every name of the module
/// factory, which it asks for the others.
class TestModuleMaker final : public ExtraModuleMaker {
 public:
  static constexpr uint32_t kTestModuleType = 1000;

  explicit TestModuleMaker(std::string standInName = "");
};

}  // namespace quvane::test
