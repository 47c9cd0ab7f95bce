#include "quvane/module_pid_advisor/pid_tuner.hpp"

#include <chrono>
#include <cstring>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/module_pid_advisor/nelder_mead.hpp"
#include "quvane/module_pid_advisor/pid_advisor.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

struct GainNode {
  const char* path;
  const char* label;
};

constexpr GainNode kGainNodes[4] = {{"/$device$/pids/$pid$/p", " P = "},
                                    {"/$device$/pids/$pid$/i", " I = "},
                                    {"/$device$/pids/$pid$/d", " D = "},
                                    {"/$device$/pids/$pid$/dlimittimeconstant", " D Limit TC = "}};


}  // namespace

PidTuner::PidTuner(ClientSession& session, std::string device, uint64_t pid, PidDeviceDescription description,
                   PidLoopSettings settings, const std::atomic<bool>* interrupt)
    : session_(&session),
      device_(std::move(device)),
      pid_(pid),
      placeholders_("device", device_),
      description_(std::move(description)),
      settings_(std::move(settings)),
      interrupt_(interrupt),
      event_(std::make_shared<QVEvent>()) {
  placeholders_.set("pid", std::to_string(pid_));
  session_->setDouble(NodePath(placeholders_.expand("/$device$/pids/$pid$/stream/rate")), kStreamRate);
}

PidTuner::PidTuner(const PidTuner& other) = default;

PidTuner::~PidTuner() {
  try {
    session_->unsubscribe(NodePath(errorPath()));
  } catch (const QVException&) {
    QV_LOG(warning) << "Could not unsubscribe PID stream.";
  } catch (...) {
    // A destructor must not throw; anything else is as good as a failed unsubscribe.
    QV_LOG(warning) << "Could not unsubscribe PID stream.";
  }
}

std::string PidTuner::errorPath() const { return placeholders_.expand("/$device$/pids/$pid$/stream/error"); }

std::vector<double> PidTuner::readGains() {
  std::vector<double> gains;
  for (int bit = 0; bit < 4; ++bit) {
    if ((settings_.tunerMode >> bit) & 1) {
      gains.push_back(session_->getDouble(NodePath(placeholders_.expand(kGainNodes[bit].path))));
    }
  }
  return gains;
}

double PidTuner::operator()(const std::vector<double>& gains) {
  std::ostringstream text;
  std::size_t next = 0;
  for (int bit = 0; bit < 4; ++bit) {
    if (((settings_.tunerMode >> bit) & 1) && next < gains.size()) {
      const double value = gains[next++];
      session_->setDouble(NodePath(placeholders_.expand(kGainNodes[bit].path)), value);
      text << kGainNodes[bit].label << value;
    }
  }
  QV_LOG(debug) << text.str();
  session_->sync();

  const double rate = session_->getDouble(NodePath(placeholders_.expand("/$device$/pids/$pid$/stream/rate")));
  // Samples taken under the gains before these may still be queued, and on a busy machine they
  // can fill a whole measurement: only those the device took after the sync count.
  const auto written =
      static_cast<uint64_t>(session_->getInt(NodePath(placeholders_.expand("/$device$/status/time"))));
  // The stream flows only while a measurement takes it: left on between measurements, it piled up
  // before the next candidate's writes, whose replies then waited behind it.
  const NodePath stream(errorPath());
  session_->subscribe(stream);
  const double wanted = settings_.tunerAverageTime * rate;
  // Truncation as the register count; a negative or NaN product takes no samples.
  const uint64_t n = wanted >= 1.0 ? static_cast<uint64_t>(wanted) : 0;
  const std::string path = errorPath();
  QVEvent& event = *event_;
  uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;
  while (count < n) {
    if (interrupt_ != nullptr && interrupt_->load()) QV_THROW(QVInterruptException());
    session_->pollEvent(event, std::chrono::milliseconds(kPollTimeoutMs));
    if (event.valueType == 0 || event.count == 0) continue;
    if (!equalsIgnoringCase(std::string_view(event.path, strnlen(event.path, QV_EVENT_PATH_SIZE)), path)) continue;
    const bool timestamped = event.valueType != QV_VALUE_TYPE_DOUBLE;
    const std::size_t stride = timestamped ? 16 : 8;
    const std::size_t offset = timestamped ? 8 : 0;
    // Never read past the data area, whatever the count says.
    const std::size_t records = std::min<std::size_t>(event.count, QV_EVENT_DATA_SIZE / stride);
    // The connections point `value` at the record's own data area.
    const uint8_t* data = event.data;
    for (std::size_t k = 0; k < records && count < n; ++k) {
      if (timestamped) {
        uint64_t timestamp;
        std::memcpy(&timestamp, data + k * stride, sizeof timestamp);
        if (timestamp < written) continue;
      }
      double x;
      std::memcpy(&x, data + k * stride + offset, sizeof x);
      ++count;
      const double delta = x - mean;
      mean += delta / static_cast<double>(count);
      m2 += (x - mean) * delta;
    }
  }
  session_->unsubscribe(stream);
  const double variance = m2 / static_cast<double>(count);
  return variance * variance + mean * mean;
}

bool PidAdvisor::tune() {
  QV_LOG(status) << "PID tuning ...";
  try {
    const std::string device = deviceParam_->getString();
    const uint64_t index = static_cast<uint64_t>(indexParam_->getInt());
    const PidDeviceDescription& description = deviceDescription();
    if ((settings_.tunerMode & 0xF) == 0) {
      // With no gain selected the search would measure until its iteration limit without
      // changing anything on the instrument.
      QV_LOG(warning) << "PID Advisor: tuning needs at least one gain selected in tuner/mode.";
      return false;
    }
    PidTuner tuner(session(), device, index, description, settings_, interruptFlag());
    PidTuner cost(tuner);
    const std::vector<double> start = tuner.readGains();
    std::vector<SimplexVertex> simplex;
    nelderMead(cost, start, simplex, 100000, nullptr, kNelderMeadTolerance);
    return true;
  } catch (const QVInterruptException&) {
    QV_LOG(debug) << "PID Advisor: tuning interrupted";
  } catch (...) {
    QV_LOG(warning) << "PID Advisor: calculation was incomplete - tuning aborted";
  }
  return false;
}

}  // namespace quvane
