#include "quvane/command_log/log_formatter.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"

namespace quvane {

namespace {
constexpr uint32_t moduleExecuteCode = 0x1000;

struct ModuleNames {
  const char* name;
  const char* creation;
  const char* dotNet;
};

// Compared exactly: another letter case is another name.
constexpr ModuleNames moduleNames[] = {
    {"trigger", "record", "swTrigger"},
    {"sweep", "sweep", "sweeper"},
    {"zoomFFT", "zoomFFT", "spectrum"},
    {"pllAdvisor", "pllAdvisor", nullptr},
    {"pidAdvisor", "pidAdvisor", nullptr},
    {"precompensationAdvisor", "precompensationAdvisor", nullptr},
    {"deviceSettings", "deviceSettings", nullptr},
    {"saveEngine", "saveEngine", nullptr},
    {"awgModule", "awgModule", nullptr},
    {"impedanceModule", "impedanceModule", nullptr},
    {"multiDeviceSyncModule", "multiDeviceSyncModule", nullptr},
    {"scopeModule", "scopeModule", nullptr},
    {"dataAcquisitionModule", "dataAcquisitionModule", nullptr},
    {"quantumAnalyzerModule", "quantumAnalyzerModule", nullptr},
};

const ModuleNames* findModule(const std::string& name) {
  for (const auto& entry : moduleNames) {
    if (name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}
}  // namespace

std::string LogFormatter::moduleLoop(uint32_t code, const std::string& handle) const {
  if (code != moduleExecuteCode || !moduleLoopEnabled_) {
    return {};
  }
  return moduleLoopText(handle);
}

std::string LogFormatter::beginModule(const std::string& moduleName) {
  // Modules that are not read in a loop get no read-loop template.
  moduleLoopEnabled_ = moduleName != "awgModule" && moduleName != "multiDeviceSyncModule";
  return detail::logTimestamp();
}

std::unique_ptr<LogFormatter> makeLogFormatter(int32_t format) {
  switch (format) {
    case 0: return std::make_unique<LogFormatterTelnet>();
    case 1: return std::make_unique<LogFormatterMatlab>();
    case 2: return std::make_unique<LogFormatterPython>();
    case 3: return std::make_unique<LogFormatterNet>();
    default:
      QV_LOG(error) << "Unknown format type for logger. Will fall back to default.";
      return std::make_unique<LogFormatterTelnet>();
  }
}

std::string creationName(const std::string& moduleName) {
  if (const auto* entry = findModule(moduleName)) {
    return entry->creation;
  }
  QV_LOG(warning) << "Unknown module name for '" << moduleName << "'.";
  return {};
}

std::string dotNetCreationName(const std::string& moduleName) {
  if (const auto* entry = findModule(moduleName); entry != nullptr && entry->dotNet != nullptr) {
    return entry->dotNet;
  }
  return creationName(moduleName);
}

namespace detail {

std::string logTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return formatTimestamp(boost::posix_time::ptime_from_tm(local), false);
}

std::string formatTableNumber(double value, int precision) {
  // A 28-byte buffer keeps every number text within 27 characters.
  char buffer[28];
  const double magnitude = std::fabs(value);
  enum class Exponent { none, dropLeadingZero, dropPlus } edit = Exponent::none;
  if (std::isnan(value)) {
    std::snprintf(buffer, sizeof buffer, "%14s", "NaN");
  } else if (value == 0.0 || (magnitude >= 1e-8 && magnitude < 1e11)) {
    std::snprintf(buffer, sizeof buffer, "% 14.*f", precision, value);
  } else if (magnitude < 1e-99) {
    std::snprintf(buffer, sizeof buffer, "% 14.6e", value);
  } else if (magnitude < 1e-9) {
    std::snprintf(buffer, sizeof buffer, "% 14.7e", value);
  } else if (magnitude < 1e-8) {
    std::snprintf(buffer, sizeof buffer, "% 14.8e", value);
    edit = Exponent::dropLeadingZero;
  } else if (magnitude < 1e100) {
    std::snprintf(buffer, sizeof buffer, "% 14.8e", value);
    edit = Exponent::dropPlus;
  } else {
    std::snprintf(buffer, sizeof buffer, "% 14.7e", value);
    edit = Exponent::dropPlus;
  }
  std::string text = buffer;
  const auto e = text.find('e');
  if (e != std::string::npos) {
    if (edit == Exponent::dropLeadingZero && text.compare(e, 3, "e-0") == 0) {
      text.erase(e + 2, 1);
    } else if (edit == Exponent::dropPlus && text.compare(e, 2, "e+") == 0) {
      text.erase(e + 1, 1);
    }
  }
  return text;
}

}  // namespace detail
}  // namespace quvane
