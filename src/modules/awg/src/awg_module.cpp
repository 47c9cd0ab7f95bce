#include "quvane/module_awg/awg_module.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <locale>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_base/channel_bounds.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr uint32_t kReadOnly = ModuleParam::kReadOnly;
constexpr ModuleParamLimits<int64_t> kFlag{0, 1};
constexpr ModuleParamLimits<int64_t> kAnyInt{INT64_MIN, INT64_MAX};
// auto-detect, QA and SG; the bound member keeps only the low 32 bits, and another type names no
// sequencer of a device.
constexpr ModuleParamLimits<int64_t> kSequencerType{0, 2};
// No instrument has more than eight AWG cores; a larger index named cores that do not exist and
// overflowed the core numbers made from it.
constexpr ModuleParamLimits<int64_t> kCoreIndex{0, 7};
constexpr ModuleParamLimits<double> kAnyDouble{-1.7976931348623157e308, 1.7976931348623157e308};

std::string lowerCased(std::string text) {
  const std::locale locale;
  for (char& c : text) c = std::tolower(c, locale);
  return text;
}

}  // namespace

AwgModule::AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                     const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText), event_(std::make_unique<QVEvent>()) {
  std::memset(event_.get(), 0, sizeof(QVEvent));
  CompilerState& s = compilerState_;
  const ModuleParamFactory f = paramFactory();
  const auto bind = [this](void (AwgModule::*method)()) { return ModuleParamFactory::bind(this, method); };
  f.makeStringRef(sourceFileParam_, "compiler/sourcefile", &s.sourceFile, "", kSettable);
  f.makeStringRef(sourceStringParam_, "compiler/sourcestring", &s.sourceString, "", kSettable,
                  bind(&AwgModule::onSourceStringChanged));
  f.makeStringRef(waveformsParam_, "compiler/waveforms", &s.waveforms, "", kSettable);
  f.makeString(statusStringParam_, "compiler/statusstring", "", kReadOnly);
  f.makeInt(compilerStatusParam_, "compiler/status", -1, kReadOnly, kAnyInt);
  f.makeIntRef(compilerStartParam_, "compiler/start", &s.compileFromFile, kSettable | ModuleParam::kRequest, kFlag,
               bind(&AwgModule::onCompilerStartChanged));
  f.makeIntRef(compilerUploadParam_, "compiler/upload", &s.uploadAfterCompile, kSettable, kFlag);
  f.makeStringRef(deviceParam_, "device", &s.device, "", kSettable, bind(&AwgModule::onDeviceChanged));
  f.makeIntRef(indexParam_, "index", &s.index, kSettable, kCoreIndex, bind(&AwgModule::onDeviceChanged));
  f.makeIntRef(sequencerTypeParam_, "sequencertype", &sequencerType_, kSettable, kSequencerType,
               bind(&AwgModule::onDeviceChanged));
  f.makeStringRef(directoryParam_, "directory", &mutableSaveDirectory(), this->saveDirectory(), kSettable,
                  bind(&AwgModule::onDirectoryChanged));
  directoryParam_->setTextKind(ModuleTextKind::kFolder);
  f.makeStringRef(elfFileParam_, "elf/file", &s.elfFile, "", kSettable);
  f.makeIntRef(elfUploadParam_, "elf/upload", &s.elfUpload, kSettable | ModuleParam::kRequest, kFlag,
               bind(&AwgModule::onElfUploadChanged));
  f.makeInt(elfStatusParam_, "elf/status", -1, kReadOnly, kAnyInt);
  f.makeInt(elfChecksumParam_, "elf/checksum", 0, kReadOnly, kAnyInt);
  f.makeDouble(progressParam_, "progress", 0.0, kReadOnly, kAnyDouble);
  f.makeIntRef(mdsGroupParam_, "mds/group", &s.mdsGroup, kSettable, kAnyInt);
  f.makeIntRef(awgEnableParam_, "awg/enable", &awgEnable_, kSettable, kFlag, bind(&AwgModule::onAwgEnableChanged));
  clearWaveformCache();
  createDirectories();
}

AwgModule::~AwgModule() = default;

double AwgModule::doProgress() { return progressParam_->getDouble(); }

void AwgModule::run() {
  try {
    processPendingRequests();
    pollEnableEvent();
    runCommand();
  } catch (const QVException& e) {
    endCommandOnError(e);
    throw;
  }
}

void AwgModule::endCommandOnError(const QVException& e) {
  // The thread ends with the error: a compile or upload it took must not read as running for good.
  if (command_ == 0 && elfStatusParam_->getInt() != 2) return;
  appendStatus(std::string(command_ == 1 || command_ == 0 ? "Elf upload failed. " : "Compilation failed. ") +
               e.what());
  status_ = 1;
  if (elfStatusParam_->getInt() == 2) elfStatusParam_->setInt(1);
  finishCommand();
  command_ = 0;
}

void AwgModule::runCommand() {
  if (finished_) return;
  switch (command_) {
    case 0: sleepMs(10); return;
    case 1: uploadElf(); break;
    case 2:
      if (compile() && compilerState_.uploadAfterCompile) {
        compilerStatusParam_->setInt(status_);
        uploadElf();
      }
      break;
    default: return;
  }
  finishCommand();
  command_ = 0;
}

std::string AwgModule::coreEnablePath(uint64_t position) const {
  const CompilerState& s = compilerState_;
  Placeholders placeholders("device", s.cores[position]->device());
  placeholders.set("index", std::to_string(s.coreIndices[position]));
  return placeholders.expand(s.cores[position]->props().enablePath);
}

void AwgModule::pollEnableEvent() {
  session().pollEvent(*event_, std::chrono::milliseconds(1));
  if (event_->valueType == 0 || event_->count == 0) return;
  const std::string path = lowerCased(std::string(event_->path, strnlen(event_->path, QV_EVENT_PATH_SIZE)));
  Placeholders placeholders("device", deviceParam_->getString());
  placeholders.set("index", std::to_string(compilerState_.nodeIndex));
  const std::string expected = lowerCased(placeholders.expand(deviceAccessor_.get().props().enablePath));
  if (path != expected || event_->valueType != QV_VALUE_TYPE_INTEGER_DATA_TS) return;
  QVIntegerData last;
  std::memcpy(&last, event_->data + (event_->count - 1) * sizeof(QVIntegerData), sizeof last);
  awgEnableParam_->setSilently(last.value);
}

void AwgModule::finishCommand() {
  elfUploadParam_->setInt(0);
  sourceStringParam_->setString("");
  compilerStatusParam_->setInt(status_);
  compilerStartParam_->setInt(0);
}

void AwgModule::onSourceStringChanged() {
  if (compilerState_.sourceString.empty()) return;
  resetStatus("Compilation started");
  command_ = 2;
}

void AwgModule::onCompilerStartChanged() {
  if (!compilerState_.compileFromFile) return;
  resetStatus("Compilation started");
  command_ = 2;
}

void AwgModule::onElfUploadChanged() {
  if (!compilerState_.elfUpload) return;
  resetStatus("");
  command_ = 1;
}

void AwgModule::doSet(const std::string& path, int64_t value) {
  setMarkingUpload(path, value != 0, [&] { BasicCoreModule::doSet(path, value); });
}

void AwgModule::doSet(const std::string& path, double value) {
  setMarkingUpload(path, value != 0.0, [&] { BasicCoreModule::doSet(path, value); });
}

void AwgModule::setMarkingUpload(const std::string& path, bool requested, const std::function<void()>& set) {
  // Marked before the set: the thread may take it and end the upload before the set returns.
  const int64_t before = elfStatusParam_->getInt();
  const bool marked = requested && !finished_ && !hasThrown() &&
                      findParam(path) == std::static_pointer_cast<ModuleParam>(elfUploadParam_);
  if (marked) elfStatusParam_->setInt(2);
  try {
    set();
  } catch (...) {
    // A refused set starts no upload, and nothing would take the mark back.
    if (marked) elfStatusParam_->setInt(before);
    throw;
  }
}

void AwgModule::onDirectoryChanged() {
  clearWaveformCache();
  createDirectories();
}

void AwgModule::onDeviceChanged() {
  {
    std::lock_guard lock(indexRangeMutex_);
    indexRange_ = {};
  }
  deviceAccessor_.makeAwgDevice(session(), compilerState_.device, sequencerType_);
  if (!deviceAccessor_.hasDevice()) {
    resetStateUnlessFinished();
    return;
  }
  resolveCores(false);
  unsubscribeDeviceNodes("*", true);
  // The enable node of a core the device lacks does not exist; the work refuses the index.
  if (indexBeyondDevice(compilerState_.index)) {
    resetStateUnlessFinished();
    return;
  }
  Placeholders placeholders("device", deviceParam_->getString());
  placeholders.set("index", std::to_string(compilerState_.nodeIndex));
  const std::string enablePath = placeholders.expand(deviceAccessor_.get().props().enablePath);
  subscribeDeviceNodes(enablePath, true);
  awgEnableParam_->setSilently(session().getInt(NodePath(enablePath)));
  resetStateUnlessFinished();
}

void AwgModule::onAwgEnableChanged() {
  CompilerState& s = compilerState_;
  if (s.coreCount == 0 || s.cores.empty() || s.coreIndices.empty() || s.masterCore >= s.cores.size()) {
    if (!refreshCores(false)) return;
  }
  refuseIndexBeyondDevice(s.index);
  const bool group = s.devices.size() >= 2;
  const auto others = [&](int64_t value) {
    for (uint64_t j = 0; j < s.cores.size(); ++j) {
      if (j != s.masterCore) session().setInt(NodePath(coreEnablePath(j)), value);
    }
  };
  if (awgEnable_) {
    if (group) {
      others(1);
      sleepMs(100);
    }
    session().syncSetInt(NodePath(coreEnablePath(s.masterCore)), 1);
  } else {
    session().syncSetInt(NodePath(coreEnablePath(s.masterCore)), 0);
    if (group) others(0);
  }
}

void AwgModule::refuseUnfit(const ModuleParamInt& param, int64_t kept) {
  if (&param != indexParam_.get()) return;
  // Weighed against the device that the sets queued before leave.
  awaitSetQueue(kRequestTimeout, true);
  if (const auto beyond = indexBeyondDevice(static_cast<uint64_t>(kept))) {
    QV_THROW(QVAPIException("The value " + std::to_string(kept) + " is not accepted for index: " + *beyond,
                            QV_ERROR_INVALID_ARGUMENT));
  }
}

void AwgModule::doExecute() {
  refuseAfterThreadError();
  flushSetQueue();
  refuseIndexBeyondDevice(static_cast<uint64_t>(indexParam_->getInt()));
  BasicCoreModule::doExecute();
}

bool AwgModule::refreshCores(bool throwOnError) {
  const bool resolved = resolveCores(throwOnError);
  // Its node paths would name a core that does not exist.
  if (resolved) refuseIndexBeyondDevice(compilerState_.index);
  return resolved;
}

void AwgModule::noteIndexRange() {
  const CompilerState& s = compilerState_;
  IndexRange range;
  if (s.devices.size() == 1 && !s.cores.empty()) {
    const std::string& enablePath = s.cores.front()->props().enablePath;
    const std::string branch =
        Placeholders("device", s.devices.front()).expand(enablePath.substr(0, enablePath.find("/$index$")));
    range.device = s.devices.front();
    range.perIndex = std::max<uint64_t>(s.coreCount, 1);
    try {
      range.cores = countChildNodes(session(), branch);
    } catch (const QVException&) {
      // A tree the server cannot list: the cores stay unknown, and the device answers for the index.
    }
  }
  std::lock_guard lock(indexRangeMutex_);
  indexRange_ = std::move(range);
}

std::optional<std::string> AwgModule::indexBeyondDevice(uint64_t index) const {
  std::lock_guard lock(indexRangeMutex_);
  const IndexRange& r = indexRange_;
  const uint64_t indices = r.cores / r.perIndex;
  if (r.cores == 0 || index < indices) return std::nullopt;
  std::string text = r.device + " has " + std::to_string(r.cores) + (r.cores == 1 ? " AWG core" : " AWG cores");
  if (r.perIndex > 1) text += " in channel groups of " + std::to_string(r.perIndex);
  if (indices == 0) return text + ", too few for one group: set its channel grouping first.";
  if (indices == 1) return text + ", so index takes only 0.";
  return text + ", so index takes 0 to " + std::to_string(indices - 1) + ".";
}

void AwgModule::refuseIndexBeyondDevice(uint64_t index) const {
  if (const auto beyond = indexBeyondDevice(index)) {
    QV_THROW(QVAPIException("The AWG core index " + std::to_string(index) + " is not on the device: " + *beyond,
                            QV_ERROR_INVALID_ARGUMENT));
  }
}

bool AwgModule::resolveCores(bool throwOnError) {
  CompilerState& s = compilerState_;
  s.cores.clear();
  s.coreIndices.clear();
  s.masterCore = 0;
  const bool resolved = deviceAccessor_.get().resolveCores(s, throwOnError);
  if (resolved) {
    noteIndexRange();
    s.nodeIndex = s.devices.size() == 1 && s.coreCount == 2 ? 2 * s.index : s.index;
    if (throwOnError) {
      appendStatus("Detected " + std::to_string(s.devices.size()) + " devices with a total of " +
                   std::to_string(s.coreCount) + " AWG cores.");
    }
  }
  return resolved;
}

uint32_t AwgModule::readDeviceRevision(const std::string& pathTemplate, const std::string& device) {
  return static_cast<uint32_t>(session().getInt(NodePath(Placeholders("device", device).expand(pathTemplate))));
}

std::string AwgModule::dataPath() const {
  std::string directory = saveDirectory();
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory + "awg";
}

namespace {

// Names from the user are joined onto a folder of the data folder and must stay inside it: an
// absolute name or one that climbs out through ".." (or through a link) would read or write files
// anywhere. Resolved as far as the files exist, lexically beyond.
std::string insideFolder(const std::string& folder, const std::string& name, const std::string& what) {
  const fs::path given(name);
  const auto refuse = [&] {
    QV_THROW(QVAPIException("The " + what + " '" + name + "' lies outside the folder " + folder +
                            "; give a name inside it."));
  };
  if (given.has_root_path()) refuse();
  const fs::path base = fs::weakly_canonical(fs::path(folder));
  const fs::path joined = fs::weakly_canonical(base / given).lexically_normal();
  auto b = base.begin();
  auto j = joined.begin();
  for (; b != base.end(); ++b, ++j) {
    if (j == joined.end() || *b != *j) refuse();
  }
  if (j == joined.end()) refuse();
  return (fs::path(folder) / given).string();
}

}  // namespace

std::string AwgModule::corePrefix(uint64_t position) const {
  const CompilerState& s = compilerState_;
  return s.cores[position]->device() + "_" + std::to_string(s.coreIndices[position]) + "_";
}

std::string AwgModule::elfFilePath(uint64_t position) const {
  const CompilerState& s = compilerState_;
  const std::string folder = dataPath() + "/elf";
  if (fs::path(s.elfFile).has_root_path()) {
    QV_THROW(QVAPIException("The ELF file '" + s.elfFile + "' is an absolute path; elf/file takes the name of an "
                            "image in the folder " + folder + "."));
  }
  // A name as the folder lists it (the image the module wrote for a core) already carries a core's
  // prefix; adding another would name a file that was never written.
  std::string name = s.elfFile;
  for (uint64_t j = 0; j < s.cores.size(); ++j) {
    const std::string prefix = corePrefix(j);
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      name.erase(0, prefix.size());
      break;
    }
  }
  return insideFolder(folder, corePrefix(position) + name, "ELF file");
}

std::string AwgModule::sourceFilePath() const {
  return insideFolder(dataPath() + "/src", compilerState_.sourceFile, "sequencer file");
}

void AwgModule::clearWaveformCache() {
  const std::string folder = dataPath() + "/waves/.cache";
  if (clearedCacheFolders_.count(folder) != 0) return;
  try {
    fs::remove_all(folder);
    clearedCacheFolders_.insert(folder);
  } catch (const std::exception& e) {
    QV_LOG(error) << "Failed to clear waveform cache: " << folder << ": " << e.what();
  }
}

void AwgModule::createDirectories() {
  const std::string base = dataPath();
  try {
    for (const char* sub : {"/src", "/waves/.cache", "/elf"}) fs::create_directories(base + sub);
  } catch (const std::exception& e) {
    QV_LOG(error) << "Failed to create directory structure in AWG module data path " << base << ": " << e.what();
  }
}

void AwgModule::resetStatus(const std::string& message) {
  compilerState_.statusStream.str(message);
  compilerState_.statusStream.seekp(0, std::ios::end);
  statusStringParam_->setString(message);
  progressParam_->setDouble(0.0);
  status_ = -1;
  compilerStatusParam_->setInt(-1);
}

void AwgModule::appendStatus(const std::string& message) {
  if (!statusStringParam_->getString().empty()) compilerState_.statusStream << '\n';
  // The compiler's report ends in a line break, which would leave an empty line in the text.
  std::size_t end = message.size();
  while (end > 0 && message[end - 1] == '\n') --end;
  compilerState_.statusStream.write(message.data(), static_cast<std::streamsize>(end));
  statusStringParam_->setString(compilerState_.statusStream.str());
}

}  // namespace quvane
