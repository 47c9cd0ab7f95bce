#include "quvane/module_device_settings/device_settings_save.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <mutex>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/files_settings/settings_loader.hpp"
#include "quvane/files_settings/settings_writer.hpp"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr uint32_t kReadOnly = ModuleParam::kReadOnly;

std::string defaultSettingsPath() { return appFolderPath("WebServer", qvFolder("WebServer", 1), "setting"); }

// A failure that the command reports itself: it passes the command's own handlers unwrapped and
// leaves the run step as the plain text.
struct CommandFailure {
  std::string text;
};

std::vector<std::string> splitDeviceList(std::string list) {
  boost::algorithm::to_lower(list);
  boost::algorithm::trim(list);
  std::vector<std::string> devices;
  boost::algorithm::split(devices, list, [](char c) { return c == ','; });
  return devices;
}

}  // namespace

DeviceSettingsSave::DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session,
                                       const std::string& saveDirectory, const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText), settingsPath_(defaultSettingsPath()) {
  const ModuleParamFactory f = paramFactory();
  f.makeStringRef(deviceParam_, "device", &deviceList_, "", kSettable, [this] { onChangeDevice(); });
  f.makeInt(finishedParam_, "finished", 0, kReadOnly, {0, 1});
  f.makeStringRef(pathParam_, "path", &settingsPath_, settingsPath_, kSettable, [this] { onChangePath(); });
  f.makeStringRef(fileNameParam_, "filename", &settingsFileName_, settingsFileName_, kSettable,
                  [this] { onChangePath(); });
  pathParam_->setTextKind(ModuleTextKind::kFolder);
  fileNameParam_->setTextKind(ModuleTextKind::kFileName);
  f.makeStringRef(commandParam_, "command", &commandText_, "", kSettable, [this] { onChangeCommand(); });
  f.makeInt(throwOnErrorParam_, "throwonerror", 1, kSettable, {0, 2});
  f.makeString(errorTextParam_, "errortext", "", kReadOnly);
  // Save and load name a file even before "path" or "filename" is first set.
  onChangePath();
}

DeviceSettingsSave::~DeviceSettingsSave() = default;

void DeviceSettingsSave::onStart() { setPriority(1); }

bool DeviceSettingsSave::doHasNewResults(uint64_t& lastSeen) {
  uint64_t counter;
  {
    std::lock_guard lock(resultsMutex_);
    counter = resultCounter_;
  }
  return hasNewResults(lastSeen, counter);
}

void DeviceSettingsSave::onChangePath() {
  std::string name = settingsFileName_ + ".xml";
  decodeNumericEntities(name);
  escapeXml(name);
  // The last step: a name from the user must stay inside the chosen folder.
  sanitizeFileName(name);
  settingsFile_ = (fs::path(settingsPath_) / name).string();
}

void DeviceSettingsSave::onChangeDevice() {
  if (isDeviceIdList(deviceList_)) {
    acceptedDeviceList_ = deviceList_;
    return;
  }
  const std::string refused = deviceList_;
  // The refused list is not kept: an execute after the failed set uses the list that passed.
  deviceParam_->set(acceptedDeviceList_, true);
  QV_THROW(QVAPIException("One or more device serials in device list '" + quotedExcerpt(refused) + "' is ill formed"));
}

void DeviceSettingsSave::onChangeCommand() {
  if (commandText_.empty() || commandText_ == "read" || commandText_ == "save" || commandText_ == "load") {
    acceptedCommand_ = commandText_;
    return;
  }
  const std::string refused = commandText_;
  commandParam_->set(acceptedCommand_, true);
  QV_THROW(QVAPIException("Unknown device settings command '" + quotedExcerpt(refused) + "': the commands are read, save and load.",
                          QV_ERROR_INVALID_ARGUMENT));
}

void DeviceSettingsSave::resetState() {
  if (deviceParam_->getString().empty()) {
    QV_THROW(QVAPIException("Device has not been set. The parameter " + deviceParam_->path() +
                            " must be set to a device ID in order for the device settings module to work."));
  }
  finishedParam_->setInt(0);
}

void DeviceSettingsSave::readSpecifics(CoreNodeTree& tree) {
  std::lock_guard lock(resultsMutex_);
  if (!finished_) return;
  tree.clear();
  tree.swap(results_);
}

bool DeviceSettingsSave::stopping() const { return interruptRequested_ || isStopped(); }

void DeviceSettingsSave::run() {
  processPendingRequests();
  if (!finished_) {
    // Runs also when a command throws, so that "finished" never stays 0.
    struct Completion {
      DeviceSettingsSave& module;
      ~Completion() {
        {
          std::lock_guard lock(module.resultsMutex_);
          module.finished_ = true;
          ++module.resultCounter_;
        }
        module.finishedParam_->setInt(1);
      }
    } completion{*this};
    runCommand();
  }
  sleepMs(10);
}

void DeviceSettingsSave::runCommand() {
  const std::vector<std::string> devices = splitDeviceList(deviceList_);
  try {
    if (commandText_ == "read") {
      readSettings(devices);
    } else if (commandText_ == "save") {
      saveSettings(devices);
    } else if (commandText_ == "load") {
      loadSettings(devices);
    }
  } catch (const CommandFailure& failure) {
    QV_THROW(QVAPIException(failure.text));
  }
}

void DeviceSettingsSave::errorOrException(const std::string& text) {
  const int64_t mode = throwOnErrorParam_->getInt();
  if (mode == 1) throw CommandFailure{text};
  if (mode == 0) {
    QV_LOG(error) << text;
  }
}

void DeviceSettingsSave::failWith(const std::string& text) {
  errorTextParam_->setString(text);
  errorOrException(text);
}

void DeviceSettingsSave::reportError(const std::string& base, const std::string& detail) {
  failWith(base + ": " + detail);
}

void DeviceSettingsSave::readSettings(const std::vector<std::string>& devices) {
  CoreNodeTree collected;
  runReported(
      [&] {
        for (const std::string& device : devices) {
          if (stopping()) break;
          QV_LOG(status) << "Getting device settings of /" << device;
          readDeviceSettings(session(), collected, device);
          errorTextParam_->setString("");
        }
      },
      "Error during device settings read-out", "");
  keepResults(collected);
}

void DeviceSettingsSave::keepResults(CoreNodeTree& collected) {
  std::lock_guard lock(resultsMutex_);
  // The newest value of a path replaces one that an earlier command left unread.
  for (auto& [path, node] : collected) results_.insert_or_assign(path, std::move(node));
}

void DeviceSettingsSave::runReported(const std::function<void()>& work, const std::string& base,
                                     const std::string& otherBase) {
  try {
    work();
  } catch (const QVException& e) {
    QV_LOG(debug) << formatExceptionDiagnostics(e);
    reportError(base, e.what());
  } catch (const std::exception& e) {
    if (otherBase.empty()) throw;
    reportError(otherBase, e.what());
  }
}

void DeviceSettingsSave::saveSettings(const std::vector<std::string>& devices) {
  runReported([&] { saveDevices(devices); }, "Error during saving of settings", "Error saving settings");
}

void DeviceSettingsSave::saveDevices(const std::vector<std::string>& devices) {
  const fs::path file(settingsFile_);
  pt::ptree tree = fileToPtree(file);
  if (!tree.empty() && !tree.get_child_optional("settings") && !tree.get_child_optional("deviceSettings")) {
    failWith("Settings file " + settingsFile_ + " is an old format file containing only ui settings.");
    return;
  }
  if (auto settings = tree.get_child_optional("settings")) {
    settings->erase("deviceSettings");
  } else {
    tree.erase("deviceSettings");
  }
  CoreNodeTree collected;
  // Nodes read for the file reach the module read even when a later device fails.
  struct Hand {
    DeviceSettingsSave& module;
    CoreNodeTree& collected;
    ~Hand() { module.keepResults(collected); }
  } hand{*this, collected};
  for (const std::string& device : devices) {
    if (stopping()) {
      // A file without the devices still to come would load as if it held every one asked for.
      const std::string text =
          "Saving of settings to " + settingsFile_ + " was interrupted before device " + device + ": the file was not written.";
      QV_LOG(warning) << text;
      errorTextParam_->setString(text);
      return;
    }
    // A fresh tree per device: values left from an earlier read must not stand in for current ones.
    CoreNodeTree current;
    readDeviceSettings(session(), current, device);
    pt::ptree& node = settingsNodeWithFormat(tree, Version::current());
    pt::ptree& entry = node.add("deviceSettings", "");
    addDeviceAttributes(entry, quvane::fetchDeviceType(session(), device), device);
    nodeTreeToPtree(entry, current, device);
    for (auto& [path, value] : current) collected.insert_or_assign(path, std::move(value));
  }
  // As module saves do, the folder is made when it is not there.
  makeDirectories(file.parent_path());
  ptreeToFile(tree, file);
  errorTextParam_->setString("");
}

void DeviceSettingsSave::loadSettings(const std::vector<std::string>& devices) {
  runReported([&] { loadDevices(devices); }, "Error during loading of settings", "Error loading settings");
}

void DeviceSettingsSave::loadDevices(const std::vector<std::string>& devices) {
  const fs::path file(settingsFile_);
  boost::system::error_code code;
  const fs::file_status status = fs::status(file, code);
  if (code || status.type() == fs::file_not_found) {
    failWith("Settings file " + settingsFile_ + " does not exist.");
    return;
  }
  const pt::ptree tree = readSettingsFile(file);
  if (devices.size() == 1) {
    const std::string& device = devices.front();
    const std::string type = quvane::fetchDeviceType(session(), device).toString();
    const auto entry = findSettingsNode(tree, "deviceSettings", "deviceType", type);
    if (!entry) {
      failWith("Settings file " + settingsFile_ + " does not contain suitable device settings for device " + device);
      return;
    }
    applySettingsTree(session(), *entry, device, settingsFile_);
    errorTextParam_->setString("");
    return;
  }
  for (const std::string& device : devices) {
    if (stopping()) break;
    const auto entry = findSettingsNode(tree, "deviceSettings", "deviceSerial", device);
    if (!entry) {
      failWith("Settings file " + settingsFile_ + " does not contain device settings for device " + device);
      continue;
    }
    applySettingsTree(session(), *entry, device, settingsFile_);
    errorTextParam_->setString("");
  }
}

}  // namespace quvane
