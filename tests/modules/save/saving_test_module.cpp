#include "saving_test_module.hpp"

#include <chrono>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_factory/core_module_factory.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::test {

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

class CountingSigInfo : public ModuleSigInfo {
 public:
  explicit CountingSigInfo(uint64_t entry) : entry_(entry) {}
  void contribute(std::list<uint64_t>& contributions) override { contributions.push_back(entry_); }

 private:
  uint64_t entry_;
};

}  // namespace

SavingTestModule::SavingTestModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                   const std::string& saveDirectory)
    : BasicCoreModule(kName, carrier, session, saveDirectory, ""),
      save_(carrier, saveText(), *this, mutableSaveDirectory(), "testsave", "tester") {
  auto device = std::make_shared<qvData<CoreDouble>>(true);
  results_[kDevicePath] = device;
  results_["/savingtestmodule/step"] = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(0.0));
}

SavingTestModule::~SavingTestModule() = default;

void SavingTestModule::onStart() { save_.attachToModule(*this); }

void SavingTestModule::run() {
  {
    std::unique_lock lock(controlMutex_);
    if (held_) {
      parked_ = true;
      control_.notify_all();
      control_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !held_; });
      if (held_) {
        return;
      }
      parked_ = false;
    }
  }
  processPendingRequests();
  std::vector<std::packaged_task<void()>> work;
  std::vector<std::pair<uint64_t, bool>> chunks;
  bool gridded = false;
  bool handOver = false;
  {
    std::lock_guard lock(controlMutex_);
    if (!stepFailure_.empty()) QV_THROW(QVException(stepFailure_));
    work.swap(work_);
    chunks.swap(chunksToAdd_);
    gridded = griddedResults_;
    handOver = handOverOnRead_;
  }
  for (auto& task : work) {
    task();
  }
  auto& device = static_cast<qvData<CoreDouble>&>(*results_.at(kDevicePath));
  for (const auto& [created, withSample] : chunks) {
    device.growBy(1);
    device.lastChunk().header->created_timestamp = created;
    device.lastChunk().header->grid_columns = gridded ? 1 : 0;
    device.lastChunk().header->grid_rows = gridded ? 1 : 0;
    if (withSample) {
      device.lastChunk().samples.emplace_back(created, static_cast<double>(created));
    }
  }
  LazyDeviceType deviceType{DeviceType()};
  save_.processSaveRequest(results_, deviceType);
  {
    std::lock_guard lock(exitMutex_);
    if (readRequested_ && reader_ != nullptr) {
      for (const auto& [path, node] : results_) {
        (*reader_)[path] = node->makeEmptyCopy();
      }
      if (handOver) {
        for (auto& [path, node] : results_) {
          node->transfer((*reader_)[path], node->chunks());
        }
      } else {
        results_.copyTo(*reader_);
      }
      save_.saveOnRead(*reader_, deviceType);
      readRequested_ = false;
      readDone_ = true;
      exitCondition_.notify_one();
    }
  }
  {
    std::lock_guard lock(controlMutex_);
    ++steps_;
  }
  control_.notify_all();
}

void SavingTestModule::readSpecifics(CoreNodeTree& tree) {
  std::unique_lock lock(exitMutex_);
  if (!isRunning()) {
    // Nobody else touches the results of an ended thread.
    tree.clear();
    tree.swap(results_);
    return;
  }
  reader_ = &tree;
  readDone_ = false;
  readRequested_ = true;
  exitCondition_.wait_for(lock, kPatience, [this] { return readDone_; });
  readRequested_ = false;
  reader_ = nullptr;
}

void SavingTestModule::onSave(const std::string& fileName) { save_.request(fileName, [] { return DeviceType(); }); }

void SavingTestModule::onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                  const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

void SavingTestModule::onModuleThread(const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  {
    std::lock_guard lock(controlMutex_);
    work_.push_back(std::move(task));
  }
  if (done.wait_for(kPatience) != std::future_status::ready) {
    QV_THROW(QVException("The module thread did not run the work."));
  }
  done.get();
}

void SavingTestModule::holdSteps() {
  std::unique_lock lock(controlMutex_);
  held_ = true;
  // The step under way ends before this returns.
  control_.wait_for(lock, kPatience, [this] { return parked_; });
}

void SavingTestModule::releaseSteps() {
  {
    std::lock_guard lock(controlMutex_);
    held_ = false;
    parked_ = false;
  }
  control_.notify_all();
}

uint64_t SavingTestModule::steps() {
  std::lock_guard lock(controlMutex_);
  return steps_;
}

void SavingTestModule::addResultChunk(uint64_t created, bool withSample) {
  std::lock_guard lock(controlMutex_);
  chunksToAdd_.emplace_back(created, withSample);
}

void SavingTestModule::setGriddedResults(bool gridded) {
  std::lock_guard lock(controlMutex_);
  griddedResults_ = gridded;
}

void SavingTestModule::setHandOverOnRead(bool handOver) {
  std::lock_guard lock(controlMutex_);
  handOverOnRead_ = handOver;
}

void SavingTestModule::failNextStep(std::string text) {
  std::lock_guard lock(controlMutex_);
  stepFailure_ = std::move(text);
}

std::vector<SavingTestModule::HookCall> SavingTestModule::takeHookCalls() {
  std::vector<HookCall> calls;
  calls.swap(hookCalls_);
  return calls;
}

void SavingTestModule::onSubscribe(const std::string& path, bool byModule) {
  hookCalls_.push_back({"onSubscribe", path, byModule, false});
}

SubscriptionAcceptance SavingTestModule::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  hookCalls_.push_back({"acceptSubscription", signal.toString(), byModule, false});
  if (!refusedSignal.empty() && signal.signal == refusedSignal) {
    return {false, nullptr};
  }
  if (signal.path == failingNode) {
    QV_THROW(QVAPIException("The test module refuses " + signal.toString() + ".", QV_ERROR_INVALID_ARGUMENT));
  }
  return {true, std::make_shared<CountingSigInfo>(byModule ? 2 : 1)};
}

void SavingTestModule::onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo,
                                     bool byModule) {
  hookCalls_.push_back({"onUnsubscribe", signal.toString(), byModule, sigInfo != nullptr});
}

SavingTestModuleMaker::SavingTestModuleMaker(std::string saveDirectory)
    : ExtraModuleMaker({SavingTestModule::kName}, kType,
                       [saveDirectory = std::move(saveDirectory)](threading::ExceptionCarrier& carrier,
                                                                  ClientSession& session) {
                         std::shared_ptr<SavingTestModule> module =
                             SavingTestModule::make(carrier, session, saveDirectory);
                         module->start();
                         return module;
                       }) {}

}  // namespace quvane::test
