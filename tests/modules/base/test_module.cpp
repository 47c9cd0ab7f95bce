#include "test_module.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_factory/core_module_factory.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_waves.hpp"

namespace quvane::test {
namespace {

constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr ModuleParamLimits<int64_t> kAnyInt{kIntMin, kIntMax};
constexpr ModuleParamLimits<double> kAnyDouble{-std::numeric_limits<double>::infinity(),
                                               std::numeric_limits<double>::infinity()};

}  // namespace

TestModule::TestModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                       const std::string& saveDirectory, std::string name)
    : BasicCoreModule(std::move(name), carrier, session, saveDirectory, "") {
  const ModuleParamFactory f = paramFactory();
  f.makeIntRef(countParam_, "count", &count, ModuleParam::kSettable, {1, 100},
               ModuleParamFactory::bind<BasicCoreModule>(this, &BasicCoreModule::resetStateUnlessFinished));
  f.makeDoubleRef(gainParam_, "gain", &gain, gain, ModuleParam::kSettable, {-10.0, 10.0});
  f.makeStringRef(labelParam_, "label", &label, label, ModuleParam::kSettable);
  f.makeIntRef(narrowParam_, "narrow", &narrow, ModuleParam::kSettable, kAnyInt);
  f.makeIntRef(enableParam_, "enable", &enable, ModuleParam::kSettable, kAnyInt);
  f.makeDouble(resetDelayParam_, "resetdelay", 0.0, ModuleParam::kSettable, {0.0, 60.0});
  f.makeInt(failSetParam_, "failset", 0, ModuleParam::kSettable, kAnyInt, [this] {
    // Work begun before the failure, of other kinds: the failed set leaves none of it.
    labelParam_->setString("set by failset");
    vectorParam_->set(std::vector<double>{7.0}, false);
    if (failSetParam_->getInt() == kLostServer) {
      QV_THROW(ApiConnectionException("The test server was lost."));
    }
    QV_THROW(QVException("The test module refuses failset " + std::to_string(failSetParam_->getInt()) + "."));
  });
  f.makeInt(failRunParam_, "failrun", 0, ModuleParam::kSettable, kAnyInt);
  f.makeInt(stepsParam_, "steps", 0, ModuleParam::kReadOnly, kAnyInt);
  f.makeVector(vectorParam_, "vector", {1.0, 2.0, 3.0}, ModuleParam::kSettable);
  f.makeAdvisorWave(waveParam_, "wave", ModuleParam::kSettable);
  f.makeString(saveFileNameParam_, "save/filename", "test", ModuleParam::kSettable);
  f.makeInt(saveFormatParam_, "save/fileformat", 0, ModuleParam::kSettable, {0, kSaveFileFormatCount - 1});
  f.makeInt(saveSaveParam_, "save/save", 0, ModuleParam::kSettable, kAnyInt);
  f.makeString(saveDirectoryParam_, "save/directory", this->saveDirectory(), ModuleParam::kSettable);
  waveParam_->setWave(CoreAdvisorWave(0, 0, {1.0, 2.0}, {0.5, 0.25}, {-0.5, -0.25}));
}

TestModule::~TestModule() = default;

void TestModule::holdNextStepThenFail() {
  std::lock_guard lock(holdMutex_);
  hold_ = Hold::kAsked;
  failAfterHold_ = true;
}

void TestModule::holdNextStep() {
  std::lock_guard lock(holdMutex_);
  hold_ = Hold::kAsked;
  failAfterHold_ = false;
}

bool TestModule::holdsStep() {
  std::lock_guard lock(holdMutex_);
  return hold_ == Hold::kHeld;
}

void TestModule::releaseHeldStep() {
  std::lock_guard lock(holdMutex_);
  hold_ = Hold::kReleased;
  holdCondition_.notify_all();
}

void TestModule::run() {
  {
    std::unique_lock lock(holdMutex_);
    if (hold_ == Hold::kAsked) {
      hold_ = Hold::kHeld;
      holdCondition_.wait(lock, [this] { return hold_ == Hold::kReleased; });
      if (failAfterHold_) QV_THROW(QVException("The test module's held run step fails."));
    }
  }
  processPendingRequests();
  // "failrun" N > 0 fails step N of a run (1: the next step); any other nonzero value fails at once.
  const int64_t failAt = failRunParam_->getInt();
  if (failAt != 0 && (failAt < 0 || step_ + 1 >= static_cast<uint64_t>(failAt))) {
    QV_THROW(QVException("The test module's run step fails on request."));
  }
  if (finished_) {
    return;
  }
  {
    std::lock_guard lock(resultsMutex_);
    ++step_;
    values_.push_back(gain * static_cast<double>(step_));
    labels_.push_back(label + " " + std::to_string(step_));
  }
  stepsParam_->setSilently(static_cast<int64_t>(step_));
  if (step_ >= static_cast<uint64_t>(count)) {
    finished_ = true;
  }
}

double TestModule::doProgress() {
  std::lock_guard lock(resultsMutex_);
  return count <= 0 ? 1.0 : std::min(1.0, static_cast<double>(step_) / static_cast<double>(count));
}

void TestModule::readSpecifics(CoreNodeTree& tree) {
  std::lock_guard lock(resultsMutex_);
  auto values = std::make_shared<qvData<CoreDouble>>(true);
  auto counts = std::make_shared<qvData<CoreInteger>>(true);
  auto texts = std::make_shared<qvData<std::string>>(true);
  values->growBy(1);
  counts->growBy(1);
  texts->growBy(1);
  for (size_t i = 0; i < values_.size(); ++i) {
    values->lastChunk().samples.emplace_back(i + 1, values_[i]);
    counts->lastChunk().samples.emplace_back(i + 1, static_cast<int64_t>(i + 1));
    texts->lastChunk().samples.push_back(labels_[i]);
  }
  tree["/result/value"] = values;
  tree["/result/count"] = counts;
  tree["/result/label"] = texts;
}

void TestModule::resetState() {
  const double delay = resetDelayParam_->getDouble();
  if (delay > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  std::lock_guard lock(resultsMutex_);
  step_ = 0;
  values_.clear();
  labels_.clear();
  ++resets_;
}

void TestModule::onSave(const std::string& fileName) {
  // Saving modules set their own save parameters through the locked operations.
  CoreModule::setString("save/filename", fileName);
  CoreModule::setInt("save/save", 1);
}

TestModuleMaker::TestModuleMaker(std::string standInName)
    : ExtraModuleMaker({TestModule::kName, std::move(standInName)}, kTestModuleType,
                       [](threading::ExceptionCarrier& carrier, ClientSession& session) {
                         auto module = std::make_shared<TestModule>(carrier, session);
                         module->start();
                         return module;
                       }) {}

}  // namespace quvane::test
