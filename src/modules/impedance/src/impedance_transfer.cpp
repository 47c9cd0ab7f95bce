// Moving compensation data between the module, the instrument and user compensation files: the
// transfer completes the measured data and uploads its binary image; save writes the
// instrument's user compensation into a file unchanged; load parses a file and uploads its image.

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_impedance/calibration_image.hpp"
#include "quvane/module_impedance/calibration_text.hpp"
#include "quvane/module_impedance/freq_limits.hpp"
#include "quvane/module_impedance/impedance_module.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/nodes/qv_event.h"
#include "quvane/session/client_session.hpp"

namespace quvane::impedance {
namespace {

constexpr auto kSavePollTimeout = std::chrono::milliseconds(500);

void report(ImpedanceModule& module, int64_t code, const std::string& text, logging::Severity severity) {
  if (logging::LogRecord record{severity}; record) record << text;
  module.addMessage(code, text);
}

}  // namespace

bool FileDownloadCancelCallback::cancel() {
  if (interruptFlag_ != nullptr && interruptFlag_->load()) QV_THROW(QVException("File download interrupted."));
  return false;
}

void ImpedanceModule::completeTraces() {
  const bool highImpedance = highImpedanceLoad_ && (effectiveMode_ & 4) != 0 && !currentInputAux_;
  const std::vector<RangeEntry>& table =
      highImpedance ? highImpedanceRangeTable_ : (effectiveMode_ == kInternal ? internalRangeTable_ : standardRangeTable_);
  size_t rows = table.size();
  if (effectiveMode_ == kThreeLoads || effectiveMode_ == 3 || currentInputAux_) rows = std::min<size_t>(rows, 1);
  ImpedanceCompensationData& data = compensationData_;
  // A row without its trace is skipped: the data holds fewer traces than the table in the modes
  // whose trace list the compensation sized from another table.
  rows = std::min(rows, data.traces.size());
  for (size_t r = 0; r < rows; ++r) {
    const RangeEntry& entry = table[r];
    calculateShort4T(data, r, entry.shortRule);
    calculateOpen4T(data, r, entry.openRule);
    calculateLoad4T(data, r, entry.loadRule);
    calculateShort2T(data, r, entry.short2TRule);
    calculateLoad2T(data, r, entry.load2TRule);
    CalibTrace& trace = data.traces[r];
    trace.currentRanges.push_back(entry.currentRange);
    trace.voltageRanges.push_back(entry.voltageRange);
    trace.voltageChannel = voltageInput_;
    trace.currentChannel = currentInput_;
    trace.outputChannel = outputChannel_;
    trace.extVoltageGain = 1.0F;
    trace.extCurrentGain = static_cast<float>(entry.voltageGain * entry.currentGain);
    trace.voltageOffset = 0.0;
    trace.currentOffset = entry.amplifierOffset;
    if (effectiveMode_ == kInternal && trace.loadData.size() == openReferenceTable_.size()) {
      trace.openData.clear();
      const double resistance = trace.loadRC.first;
      for (size_t k = 0; k < trace.loadData.size(); ++k) {
        const Complex product = openReferenceTable_[k] * trace.loadData[k];
        trace.openData.emplace_back(product.real() / resistance, product.imag() / resistance);
      }
    }
  }
}

bool ImpedanceModule::transferToDevice() {
  ImpedanceCompensationData& data = compensationData_;
  try {
    if (data.mode == ImpedanceCalibrationMode::None) {
      report(*this, 1, "No calibration data available. Perform calibration first.", logging::Severity::warning);
      return false;
    }
    report(*this, 0, "Transfer to device ...", logging::Severity::status);
    data.time = formatTimestamp(boost::posix_time::second_clock::local_time(), false);
    data.comment = commentParam_->getString();
    data.start = startFrequency_;
    data.stop = stopFrequency_;
    data.points = sampleCount_;
    data.currentInput = currentInput_;
    data.voltageInput = voltageInput_;
    completeTraces();
    const Placeholders device("device", device_);
    ClientSession& s = session();
    const auto path = [&](const char* p) { return NodePath(device.expand(p)); };
    if ((effectiveMode_ & 4) != 0) {
      findFreqLimitsMinRange(data, s.getInt(path("/$device$/imps/0/mode")) == 1, stopFrequency_);
    }
    std::string text;
    writeCalibTraceJSON(data, text);
    std::vector<uint8_t> image;
    writeCalibTraceBinary(data, image);
    uploadCalibrationImage(image);
    s.setInt(path("/$device$/imps/0/enable"), 1);
    if (!voltageInputAux_ && !currentInputAux_) s.setInt(path("/$device$/imps/0/calib/internal/enable"), 1);
    if (data.mode != ImpedanceCalibrationMode::Internal) s.setInt(path("/$device$/imps/0/calib/user/enable"), 1);
    s.setInt(path("/$device$/imps/0/auto/inputrange"), 1);
    s.setInt(path("/$device$/imps/0/auto/bw"), 1);
    addMessage(0, "Transfer to device succeeded.");
    return true;
  } catch (const QVException& e) {
    QV_LOG(error) << "Impedance module: Transfer to device. " << e.what();
    addMessage(2, std::string("Transfer to device. ") + e.what());
  } catch (...) {
    QV_LOG(warning) << "Impedance module: Transfer to device failed.";
    addMessage(2, "Transfer to device failed.");
  }
  return false;
}

bool ImpedanceModule::uploadCalibrationImage(const std::vector<uint8_t>& image) {
  const char* target = compensationData_.mode == ImpedanceCalibrationMode::Internal
                           ? "/$device$/raw/impedance/calib/internal/binarydata"
                           : "/$device$/raw/impedance/calib/user/binarydata";
  if (image.empty()) {
    QV_LOG(warning) << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  ClientSession& s = session();
  const auto callback = std::make_shared<FileDownloadCancelCallback>(&interruptRequested_);
  s.setCancelCallback(callback);
  struct Release {
    ClientSession& session;
    ~Release() { session.setCancelCallback({}); }
  } release{s};
  s.setVector(NodePath(Placeholders("device", device_).expand(target)), image.data(), QV_VECTOR_ELEMENT_TYPE_UINT8,
              image.size());
  return true;
}

void ImpedanceModule::saveUserCompensation() {
  clearMessages();
  const Placeholders device("device", device_);
  ClientSession& s = session();
  if (s.getInt(NodePath(device.expand("/$device$/system/impedance/calib/user/valid"))) == 0) {
    report(*this, 2, "No valid user compensation found.", logging::Severity::status);
    return;
  }
  std::string content;
  std::string fullName;
  std::string name;
  {
    // The parameters are read first: their gets need no lock here, their sets take it.
    const std::string folder = pathParam_->getString();
    const std::string file = filenameParam_->getString();
    std::lock_guard lock(paramMutex());
    if (file.empty()) {
      report(*this, 2, "Filename cannot be empty. Will not save user compensation.", logging::Severity::status);
      return;
    }
    name = file + ".cal";
    escapeXml(name);
    sanitizeFileName(name);
    fullName = (boost::filesystem::path(folder) / name).string();
    const NodePath data(device.expand("/$device$/system/impedance/calib/user/data"));
    s.subscribe(data);
    s.getAsEvent(data);
    auto event = std::make_unique<QVEvent>();
    bool complete = false;
    while (!complete) {
      std::memset(event.get(), 0, offsetof(QVEvent, data));
      s.pollEvent(*event, kSavePollTimeout);
      QVVectorBlockHeader header{};
      if (event->valueType == QV_VALUE_TYPE_VECTOR_DATA) std::memcpy(&header, event->data, sizeof header);
      if (event->valueType != QV_VALUE_TYPE_VECTOR_DATA || header.elementType != QV_VECTOR_ELEMENT_TYPE_UINT8 ||
          header.blockElements > sizeof event->data - sizeof header) {
        report(*this, 2, "Cannot read compensation data. Failed to save compensation data.", logging::Severity::error);
        return;
      }
      const auto* bytes = reinterpret_cast<const char*>(event->data + sizeof header);
      content.append(bytes, header.blockElements);
      complete = header.blockOffset + header.blockElements >= header.totalElements;
    }
    s.unsubscribe(data);
  }
  // An empty file would pass for a saved compensation that the load then refuses.
  if (content.empty()) {
    report(*this, 2, "Cannot read compensation data. Failed to save compensation data.", logging::Severity::error);
    return;
  }
  std::ofstream out(fullName, std::ios::binary | std::ios::trunc);
  if (!out) {
    report(*this, 2, "Cannot open file " + name + ". Failed to save compensation data.", logging::Severity::error);
    return;
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    report(*this, 2, "Cannot write file " + name + ". Failed to save compensation data.", logging::Severity::error);
    return;
  }
  report(*this, 0, "Successfully saved user compensation as '" + name + "'.", logging::Severity::status);
}

void ImpedanceModule::loadUserCompensation() {
  clearMessages();
  const std::string folder = pathParam_->getString();
  const std::string file = filenameParam_->getString();
  if (file.empty()) {
    report(*this, 2, "Please choose a file to load a user compensation.", logging::Severity::status);
    return;
  }
  const std::string name = file + ".cal";
  const boost::filesystem::path fullName = boost::filesystem::path(folder) / name;
  if (!boost::filesystem::exists(boost::filesystem::symlink_status(fullName))) {
    report(*this, 2, "File '" + name + "' does not exist.", logging::Severity::status);
    return;
  }
  std::ifstream in(fullName.string(), std::ios::binary);
  if (!in) {
    report(*this, 2, "Cannot open file '" + name + "'.", logging::Severity::error);
    return;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ImpedanceCompensationData loaded;
  parseCalibTraceJSON(loaded, text, device_);
  std::vector<uint8_t> image;
  writeCalibTraceBinary(loaded, image);
  if (image.empty()) {
    report(*this, 2,
           "Failed to load user compensation '" + name + "'. \nPlease make sure you are using an original compensation file.",
           logging::Severity::error);
    return;
  }
  uploadCalibrationImage(image);
  report(*this, 0, "Successfully loaded user compensation '" + name + "'.", logging::Severity::status);
  session().setInt(NodePath(Placeholders("device", device_).expand("/$device$/system/impedance/calib/internal/store")), 1);
}

}  // namespace quvane::impedance
