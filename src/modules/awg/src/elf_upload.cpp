// The upload of the cores' ELF images, with the revision check, the transfer and the wait for the
// device to take each image over.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include <boost/crc.hpp>
#include <boost/filesystem/operations.hpp>

#include "quvane/kadrel_compiler/program_image.hpp"
#include "quvane/kadrel_waves/elf_reader.hpp"
#include "quvane/module_awg/awg_module.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ElfUploadCancelCallback final : public CancelCallback {
 public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>* interrupt) : interrupt_(interrupt), last_(steadyNs()) {}

  bool cancel() override {
    const int64_t now = steadyNs();
    if (now - last_ > 500'000'000) {
      QV_LOG(debug) << "ElfUploadCancelCallback was not called for " << (now - last_) / 1'000'000 << " ms.";
    }
    last_ = now;
    if (*interrupt_) QV_THROW(QVInterruptException("File upload interrupted."));
    return false;
  }

 private:
  const std::atomic<bool>* interrupt_;
  int64_t last_;
};

class ElfUploadProgressCallback final : public ProgressCallback {
 public:
  ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress, uint64_t cores, uint64_t position)
      : progress_(std::move(progress)), last_(steadyNs()), cores_(cores), position_(position) {}

  void progress(double fraction) override {
    const int64_t now = steadyNs();
    if (now - last_ <= 100'000'000) return;
    const double x = (static_cast<double>(position_) + 0.2 * fraction) / static_cast<double>(std::max<uint64_t>(cores_, 1));
    progress_->setDouble(std::clamp(x, 0.0, 0.98));
    QV_LOG(debug) << "Progress : " << fraction << ", " << 0.2 * fraction << ", " << x;
    last_ = now;
  }

 private:
  std::shared_ptr<ModuleParamDouble> progress_;
  int64_t last_;
  uint64_t cores_;
  uint64_t position_;
};

struct ImageVersion {
  std::string tag;        // the device generation it was compiled for, empty when it names none
  uint32_t revision = 0;  // the minimum bitstream revision it asks for, 0 when it names none
};

ImageVersion readImageVersion(const std::string& image) {
  try {
    const kadrel::ElfReader reader(image);
    const kadrel::ElfSection& section = *reader.getSection(".version_bin");
    const uint64_t words = section.getSize() / 4;
    ImageVersion version;
    if (words < 2) return version;
    uint32_t w[4] = {};
    std::memcpy(w, section.getData(), std::min<uint64_t>(words, 4) * 4);
    // The compiler writes the generation's name in four letters; other words name none.
    std::string tag;
    for (int b = 0; b < 4; ++b) tag += static_cast<char>((w[1] >> (8 * b)) & 0xFF);
    if (std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 'a' && c <= 'z'; })) version.tag = tag;
    if (words == 4 && w[3] == 0) version.revision = w[2];
    return version;
  } catch (const kadrel::ElfException& e) {
    std::string reason = e.what();
    const std::string lead = "ELF Exception: ";
    if (reason.compare(0, lead.size(), lead) == 0) reason.erase(0, lead.size());
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    QV_THROW(QVAPIException("The file " + image + " is not an image the module can upload: " + reason + "."));
  }
}

std::string quotedPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

}  // namespace

uint16_t elfChecksum(const void* data, std::size_t size) {
  boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
  crc.process_bytes(data, size);
  return crc.checksum();
}

bool AwgModule::uploadElf() {
  try {
    const CompilerState& s = compilerState_;
    if (s.device.empty() && s.devices.empty()) QV_THROW(QVAPIException("Device name/group missing."));
    if (s.elfFile.empty()) QV_THROW(QVAPIException("ELF file name missing."));
    if (!refreshCores(false)) {
      elfStatusParam_->setInt(1);
      return false;
    }
    elfStatusParam_->setInt(2);
    progressParam_->setDouble(0.0);
    for (uint64_t i = 0; i < s.coreCount; ++i) {
      if (!uploadCore(i)) return false;
    }
  } catch (const QVInterruptException& e) {
    appendStatus("Elf upload interrupted.");
    elfStatusParam_->setInt(1);
    QV_LOG(error) << "AWG module: elf upload interrupted. " << e.what();
    return false;
  } catch (const QVException& e) {
    appendStatus(std::string("Elf upload failed. ") + e.what());
    elfStatusParam_->setInt(1);
    QV_LOG(error) << "AWG module: elf upload failed. " << e.what();
    return false;
  } catch (const std::exception& e) {
    appendStatus(std::string("Elf upload failed. ") + e.what());
    elfStatusParam_->setInt(1);
    QV_LOG(warning) << "AWG module: elf upload failed. " << e.what();
    return false;
  } catch (...) {
    appendStatus("Elf upload failed.");
    elfStatusParam_->setInt(1);
    QV_LOG(warning) << "AWG module: elf upload failed.";
    return false;
  }
  elfStatusParam_->setInt(0);
  progressParam_->setDouble(1.0);
  return true;
}

bool AwgModule::uploadCore(uint64_t i) {
  const CompilerState& s = compilerState_;
  const detail::AwgDevice& core = *s.cores.at(i);
  const uint64_t coreIndex = s.coreIndices.at(i);
  Placeholders placeholders("device", core.device());
  placeholders.set("index", std::to_string(coreIndex));
  const std::string dataNode = placeholders.expand(core.props().elfDataPath);
  const std::string image = elfFilePath(i);
  std::string coreText = core.device();
  if (s.coreCount >= 2) coreText += ", core " + std::to_string(coreIndex);
  if (!fs::is_regular_file(image)) {
    QV_THROW(QVAPIException("There is no ELF file " + image + " for device " + coreText + "; compile a program " +
                            "for it with elf/file '" + s.elfFile + "' first."));
  }
  {
    const ImageVersion version = readImageVersion(image);
    const std::string expected = kadrel::generationTag(core.props().type);
    if (!version.tag.empty() && version.tag != expected) {
      QV_THROW(QVAPIException("The ELF file " + image + " was compiled for another device type (" + version.tag +
                              "); device " + coreText + " takes images compiled for " + expected + "."));
    }
    if (const uint32_t r = version.revision; r != 0) {
      const uint32_t d = readDeviceRevision(core.props().revisionPath, core.device());
      QV_LOG(info) << "ELF minimum bitstream revision: " << r;
      QV_LOG(info) << "Device bitstream revision: " << d;
      if (d == 0) {
        QV_LOG(warning) << "Skipping ELF file revision check due to missing device bitstream revision";
      } else if (r > d) {
        const std::string text = "Cannot upload ELF file " + image + " compiled for min. bitstream revision " +
                                 std::to_string(r) + " to device with bitstream revision " + std::to_string(d);
        appendStatus(text);
        QV_THROW(QVAPIException(text));
      }
    } else {
      QV_LOG(warning) << "No bitstream revision found in ELF file " << quotedPath(image);
    }
  }
  std::ifstream file(image, std::ios::binary | std::ios::ate);
  if (!file) QV_THROW(QVAPIException("Cannot open ELF file '" + image + "'."));
  appendStatus("Uploading ELF file to device " + coreText);
  QV_LOG(info) << "Uploading ELF file " << image << " to device " << coreText;
  const auto n = static_cast<uint64_t>(file.tellg());
  if (n % 4 != 0) QV_THROW(QVException("File length does not match data type border."));
  if (n > deviceAccessor_.get().props().maxElfSize) {
    elfStatusParam_->setInt(1);
    appendStatus("Error: ELF file too big for device memory.");
    return false;
  }
  std::vector<char> buffer(n);
  file.seekg(0);
  if (!file.read(buffer.data(), static_cast<std::streamsize>(n))) {
    QV_THROW(QVException("Failed to read ELF file."));
  }
  file.close();
  const uint16_t crc = elfChecksum(buffer.data(), buffer.size());
  {
    const auto cancel = std::make_shared<ElfUploadCancelCallback>(&interruptRequested_);
    const auto progress = std::make_shared<ElfUploadProgressCallback>(progressParam_, s.coreCount, i);
    session().setCancelCallback(cancel);
    session().setProgressCallback(progress);
    session().setVector(NodePath(dataNode), buffer.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, n / 4);
  }
  buffer = {};
  const NodePath progressNode(placeholders.expand(core.props().elfProgressPath));
  double previous = session().getDouble(progressNode);
  int unchanged = 0;
  const double share = static_cast<double>(std::max<uint64_t>(s.coreCount, 1));
  while (previous < 100.0) {
    const double p = session().getDouble(progressNode);
    if (floatEqual(p, previous)) {
      if (++unchanged >= 101) QV_THROW(QVException("Timeout during ELF file download to device."));
    } else {
      unchanged = 0;
    }
    previous = p;
    const double reached = (p / 100.0 + static_cast<double>(i)) / share;
    progressParam_->setDouble(std::max(progressParam_->getDouble(), std::clamp(reached, 0.0, 0.98)));
    if (interruptRequested_) QV_THROW(QVInterruptException("File upload interrupted."));
    sleepMs(50);
  }
  elfChecksumParam_->setInt(crc);
  appendStatus("File successfully uploaded");
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", crc);
  QV_LOG(info) << "Pattern upload successful with CRC " << hex;
  return true;
}

}  // namespace quvane
