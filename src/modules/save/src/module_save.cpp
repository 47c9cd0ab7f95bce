#include "quvane/module_save/module_save.hpp"

#include <cctype>
#include <mutex>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_support/save_background.hpp"
#include "quvane/poll/lazy_device_type.hpp"

namespace quvane {

namespace {

constexpr uint32_t kSettable = ModuleParam::kSettable;

std::string backgroundThreadName(const std::string& moduleName) {
  std::string name = moduleName;
  if (!name.empty()) {
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  return "SaveBackground" + name;
}

}  // namespace

ModuleSave::ModuleSave(threading::ExceptionHandler& handler, std::string subFolder, BasicCoreModule& module,
                       std::string& moduleSaveDirectory, std::string defaultFileName, std::string moduleName)
    : module_(module),
      background_(detail::SaveBackground::make(backgroundThreadName(module.name()), handler, std::move(subFolder))),
      directory_(&moduleSaveDirectory),
      fileName_(std::move(defaultFileName)),
      askedFileName_(fileName_),
      moduleName_(std::move(moduleName)) {
  const ModuleParamFactory factory = module.paramFactory();
  factory.makeIntRef(fileFormatParam_, "save/fileformat", &fileFormat_, kSettable, {0, kSaveFileFormatCount - 1});
  factory.makeStringRef(directoryParam_, "save/directory", directory_, *directory_, kSettable,
                        ModuleParamFactory::bind(this, &ModuleSave::onDirectoryChanged));
  factory.makeStringRef(fileNameParam_, "save/filename", &fileName_, fileName_, kSettable,
                        ModuleParamFactory::bind(this, &ModuleSave::onFileNameChanged));
  directoryParam_->setTextKind(ModuleTextKind::kFolder);
  fileNameParam_->setTextKind(ModuleTextKind::kFileName);
  factory.makeStringRef(csvSeparatorParam_, "save/csvseparator", &csvSeparator_, csvSeparator_, kSettable);
  factory.makeStringRef(csvLocaleParam_, "save/csvlocale", &csvLocale_, csvLocale_, kSettable);
  // A request: reads 1 until the save is written.
  factory.makeInt(saveParam_, "save/save", 0, kSettable | ModuleParam::kRequest, {0, 1},
                  ModuleParamFactory::bind(this, &ModuleSave::onSaveChanged));
  factory.makeIntRefWithInitial(saveOnReadParam_, "save/saveonread", &saveOnReadEnabled_, saveOnReadEnabled_ ? 1 : 0,
                                kSettable, {0, 1});
  module_.readKeeper_ = this;
}

ModuleSave::~ModuleSave() {
  module_.readKeeper_ = nullptr;
  // A destructor is not interrupted: the waits a user may stop come before it (the clear's).
  const utils::interruption::ProbeScope unstoppable(nullptr);
  try {
    background_->join();
    // A save asked for just before a clear would otherwise go with the module, unwritten.
    background_->writeQueued();
  } catch (const std::exception& e) {
    QV_LOG(error) << "The saving thread of module " << module_.name() << " did not end: " << e.what();
  } catch (...) {
    QV_LOG(error) << "The saving thread of module " << module_.name() << " did not end.";
  }
}

void ModuleSave::attachToModule(threading::Runnable& parent) { parent.addChild(background_); }

uint64_t ModuleSave::pendingCount() const { return background_->pendingCount(); }

SaveOptions ModuleSave::options() const {
  SaveOptions options;
  options.fileFormat = fileFormat_;
  options.csvSeparator = csvSeparator_;
  options.csvLocale = csvLocale_;
  options.directory = *directory_;
  return options;
}

void ModuleSave::hand(CoreNodeTree& tree, PendingSave& save, LazyDeviceType& deviceType) {
  savedTree_.clear();
  tree.copyTo(savedTree_);
  background_->enqueue(savedTree_, save.fileName, save.options, moduleName_, deviceType.get(), std::move(save.claim));
}

void ModuleSave::request(const std::string& fileName, const std::function<DeviceType()>& deviceType) {
  // Before anything is queued or logged: the name is the user's, of any length.
  fileNameParam_->refuseUnfit(fileName, module_.name() + "/save/filename");
  if (module_.hasThrown()) {
    writeLastRead(fileName, deviceType());
    return;
  }
  module_.setString(module_.name() + "/save/filename", fileName);
  // Not through "save/save": while an earlier save waits or is written it reads 1, and a set of 1
  // is then no change, so the save asked for now would be dropped without a word.
  const auto outcome = std::make_shared<detail::SaveOutcome>();
  const auto taken = std::make_shared<std::atomic<bool>>(false);
  module_.queueAfterSets(threading::makeTask([this, taken, claim = background_->claim(outcome, fileName)]() mutable {
    taken->store(true);
    takeRequest(std::move(claim));
  }));
  ++savesAsked_;
  // The outcome is the caller's: a script that ends after its save has heard of it. The wait runs
  // after the module's lock is released, and outlives neither the module nor its saving thread.
  module_.saveWait_ = [this, outcome, taken, fileName, deviceType, background = background_,
                       owner = module_.weak_from_this()] {
    try {
      // A thread that ended before it took the save never will: its queue ends it as not written.
      outcome->await([&owner] {
        if (const std::shared_ptr<threading::Runnable> module = owner.lock()) {
          static_cast<BasicCoreModule&>(*module).endSetsOfEndedThread();
        }
      });
    } catch (const QVInterruptException&) {
      if (const std::exception_ptr failure = outcome->abandon()) background->reportUnheard(failure);
      throw;
    } catch (const QVException&) {
      // A thread that ended on an error before it took the save left what it gathered: written
      // here, as a save asked for after its end is.
      const std::shared_ptr<threading::Runnable> module = owner.lock();
      if (!module || taken->load()) throw;
      module->awaitLoopEnd();
      if (!module->hasThrown()) throw;
      writeLastRead(fileName, deviceType());
    }
  };
}

void ModuleSave::takeRequest(detail::SaveClaim claim) {
  saveParam_->setValueOnly(1);
  idle_.exchange(false);
  requests_.push_back({fileName_, options(), std::move(claim)});
}

void ModuleSave::writeLastRead(const std::string& fileName, const DeviceType& deviceType) {
  // Creating the module again, the advice for other work, would lose what a read can still return.
  if (!detail::holdsDataToSave(lastRead_)) {
    module_.refuseAfterThreadError("A save writes what the last read returned, and no read has returned results.");
  }
  // Set here, not through the set queue, which the ended thread runs no more; the parameter
  // cleans the name as for any save.
  fileNameParam_->set(fileName, false);
  CoreNodeTree copy;
  // A writer may empty what it writes: the read keeps its results for the next save.
  lastRead_.copyTo(copy);
  background_->writeNow(copy, fileName_, options(), moduleName_, deviceType);
}

void ModuleSave::processSaveRequest(CoreNodeTree& results, LazyDeviceType& deviceType) {
  lastResults_ = &results;
  if (deviceType.isKnown()) lastDeviceType_ = deviceType.get();
  std::vector<PendingSave> saves = std::exchange(requests_, {});
  for (PendingSave& save : saves) {
    if (detail::holdsDataToSave(results)) {
      hand(results, save, deviceType);
    } else if (detail::holdsDataToSave(lastRead_)) {
      hand(lastRead_, save, deviceType);
    } else {
      background_->refuse(save.fileName, "There are no results to save.", std::move(save.claim));
    }
  }
  // Counted under the lock that a save tree takes to queue: one queued meanwhile keeps the flags.
  std::lock_guard lock(module_.setMutex_);
  const uint64_t pending = background_->pendingCount();
  if (pending == 0 && !idle_.load()) {
    idle_.exchange(true);
    saveParam_->setValueOnly(0);
  }
}

void ModuleSave::threadEndsOnError() {
  if (lastResults_ != nullptr && detail::holdsDataToSave(*lastResults_)) {
    lastRead_.clear();
    lastResults_->copyTo(lastRead_);
  }
  std::vector<PendingSave> saves = std::exchange(requests_, {});
  for (PendingSave& save : saves) writeAtThreadEnd(save);
  std::lock_guard lock(module_.setMutex_);
  idle_.exchange(true);
  saveParam_->setValueOnly(0);
}

std::unique_ptr<threading::Task> ModuleSave::guardSet(const std::string& registryPath, const std::string* text,
                                                      std::unique_ptr<threading::Task> setter) {
  if (registryPath == "/save/filename" && text != nullptr) askedFileName_ = *text;
  if (registryPath != "/save/save") return setter;
  // Nobody waits for a set's save: a claim that is dropped reports to the owner.
  const auto unheard = std::make_shared<detail::SaveOutcome>();
  unheard->abandon();
  return threading::makeTask([setter = std::move(setter), claim = background_->claim(unheard, askedFileName_)]() mutable {
    setter->run();
    // Run: the request it made is the module's to end.
    claim.end(nullptr);
  });
}

void ModuleSave::writeAtThreadEnd(PendingSave& save) {
  if (!detail::holdsDataToSave(lastRead_)) {
    background_->refuse(save.fileName, "There are no results to save.", std::move(save.claim));
    return;
  }
  CoreNodeTree copy;
  lastRead_.copyTo(copy);
  try {
    background_->writeNow(copy, save.fileName, save.options, moduleName_, lastDeviceType_);
  } catch (const std::exception&) {
    if (!save.claim.end(std::current_exception())) background_->reportUnheard(std::current_exception());
    return;
  }
  save.claim.end(nullptr);
}

void ModuleSave::saveOnRead(CoreNodeTree& readTree, LazyDeviceType& deviceType) {
  // A read of nothing saves nothing and must not raise the flag: a user's save set while it
  // still read 1 would be taken for no change and lost.
  if (!detail::holdsDataToSave(readTree)) {
    return;
  }
  lastRead_ = readTree;
  if (!saveOnReadEnabled_) {
    return;
  }
  saveParam_->setValueOnly(1);
  idle_.exchange(false);
  PendingSave save{fileName_, options(), {}};
  hand(readTree, save, deviceType);
}

void ModuleSave::keepRead(const CoreNodeTree& readTree) {
  if (detail::holdsDataToSave(readTree)) lastRead_ = readTree;
}

void ModuleSave::saveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                          LazyDeviceType& deviceType) {
  if (!isAutomaticSave(options.mode) && !idle_.load()) {
    return;
  }
  SaveOptions own = options;
  {
    // The module thread writes the directory through its parameter, under the parameter mutex.
    std::lock_guard lock(module_.paramMutex_);
    own.directory = *directory_;
  }
  const DeviceType type = deviceType.get();
  // Queued and marked together: the module thread, seeing nothing pending, would otherwise mark
  // this save as done before it was written.
  std::lock_guard lock(module_.setMutex_);
  background_->enqueueTree(tree, fileName, own, moduleName_, type);
  idle_.exchange(false);
}

void ModuleSave::onFileNameChanged() {
  // Only escaped and freed of separators here; the folder and file names decode it once and
  // sanitise it again after that decode.
  escapeXml(fileName_);
  sanitizeFileName(fileName_);
  if (fileNameParam_->getString() != fileName_) {
    fileNameParam_->setString(fileName_);
  }
  // A name is no setting of the measurement: a save names its file this way, and a restart here
  // dropped the very results that save was asked to write.
}

void ModuleSave::onDirectoryChanged() {
  // After the thread's end the results are all a save can still write, and a reset would ask the
  // server that is gone.
  if (!module_.hasThrown()) module_.resetStateUnlessFinished();
}

void ModuleSave::onSaveChanged() {
  const int64_t value = saveParam_->getInt();
  if (value != 0 && module_.hasThrown() && !module_.isRunning()) {
    // No thread is left to take the request: written here, as the save command writes it.
    saveParam_->setValueOnly(0);
    writeLastRead(fileName_, lastDeviceType_);
    return;
  }
  if (value != 0) {
    requests_.push_back({fileName_, options(), {}});
  } else {
    for (PendingSave& save : requests_) save.claim.drop("save/save was set to 0 before it was made");
    requests_.clear();
  }
  idle_.exchange(value == 0);
}

}  // namespace quvane
