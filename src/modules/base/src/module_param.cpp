#include "quvane/module_base/module_param.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include <boost/format.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_support/values_differ.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_waves.hpp"

namespace quvane {
namespace {

template <typename R, typename B>
std::string clampText(const char* message, const std::string& path, R requested, B bound) {
  if (message != nullptr) {
    // A module's own text may use only some of the arguments.
    boost::format format(message);
    format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    return (format % path % requested % bound).str();
  }
  return (boost::format("Module parameter %s clamped from %s to %s") % path % requested % bound).str();
}

void logWarning(const std::string& text) {
  logging::LogRecord record(logging::Severity::warning);
  if (record) {
    record.stream() << text;
  }
}

template <typename T>
void logClamped(const char* message, const std::string& path, T requested, T bound) {
  logging::LogRecord record(logging::Severity::warning);
  if (record) {
    record.stream() << clampText(message, path, requested, bound);
  }
}

/// Logs the caller's warning and hands it on.
std::optional<std::string> logged(std::optional<std::string> note) {
  if (note) logWarning(*note);
  return note;
}

/// A node holding one sample in one chunk, made as parameters make their values.
template <typename T>
std::shared_ptr<QvNode> makeValueNode(bool timestamped, const T& sample) {
  return std::make_shared<qvData<T>>(timestamped, sample);
}

// 2^63 is exactly representable; anything at or above it saturates.
constexpr double kInt64Limit = 9223372036854775808.0;

bool withinInt64(double value) { return value >= -kInt64Limit && value < kInt64Limit; }

int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kInt64Limit) return std::numeric_limits<int64_t>::max();
  if (value < -kInt64Limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

void logParamClamped(const char* message, const std::string& path, double requested, double bound) {
  logClamped(message, path, requested, bound);
}

void logParamClamped(const char* message, const std::string& path, int64_t requested, int64_t bound) {
  logClamped(message, path, requested, bound);
}

// --- ParamRollback --------------------------------------------------------------------------------

namespace detail {
namespace {

thread_local ParamRollback* openRollback = nullptr;

}  // namespace

ParamRollback::ParamRollback() : outer_(std::exchange(openRollback, this)) {}

ParamRollback::~ParamRollback() {
  openRollback = outer_;
  if (outer_ != nullptr) outer_->adopt(std::move(kept_));
}

bool ParamRollback::wants(const ModuleParam& param) { return openRollback != nullptr && !openRollback->keeps(param); }

bool ParamRollback::keeps(const ModuleParam& param) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == &param; });
}

void ParamRollback::keep(const ModuleParam& param, std::function<void()> putBack) {
  openRollback->kept_.emplace_back(&param, std::move(putBack));
}

void ParamRollback::adopt(std::vector<std::pair<const ModuleParam*, std::function<void()>>>&& inner) {
  // The outer journal's own value of a parameter is the older one.
  for (auto& [param, putBack] : inner) {
    if (!keeps(*param)) kept_.emplace_back(param, std::move(putBack));
  }
}

void ParamRollback::restore() {
  for (auto entry = kept_.rbegin(); entry != kept_.rend(); ++entry) entry->second();
  kept_.clear();
}

}  // namespace detail

// --- ModuleParam ----------------------------------------------------------------------------------

ModuleParam::ModuleParam(std::mutex* mutex, const std::string& name, uint32_t flags, ModuleParamCallback onChange)
    : mutex_(mutex), path_("/" + name), flags_(flags), onChange_(std::move(onChange)) {}

ModuleParam::~ModuleParam() = default;

void ModuleParam::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParam::notifyChanged() {
  if (onChange_) onChange_();
}

void ModuleParam::notifyIf(bool changed, bool silent) {
  if (changed && !silent) notifyChanged();
}

void ModuleParam::warnIfDeprecated() const {
  if ((flags_ & kDeprecated) != 0) {
    QV_LOG(warning) << "Module parameter " << path_ << " is deprecated. "
                    << "See the Tessora Programming Manual for more information.";
  }
}

void ModuleParam::setDouble(double value) {
  warnIfDeprecated();
  set(value, false);
}

void ModuleParam::setInt(int64_t value) {
  warnIfDeprecated();
  set(value, false);
}

void ModuleParam::readInto(CoreNodeTree& tree) {
  if (!subscribed_) return;
  if (hasChanged()) {
    std::shared_ptr<QvNode> node = makeNodeValue();
    node->stampLastSample(readCounter_ + 1);
    tree[path_] = std::move(node);
  }
  ++readCounter_;
}

// --- ModuleParamDouble ------------------------------------------------------------------------------

ModuleParamDouble::ModuleParamDouble(std::mutex* mutex, const std::string& name,
                                     std::unique_ptr<ModuleValueRefBase<double>> ref, ModuleParamCallback onChange,
                                     uint32_t flags, double initial, const ModuleParamLimits<double>& limits)
    : ModuleParam(mutex, name, flags, std::move(onChange)), value_(initial), ref_(std::move(ref)), limits_(limits) {}

ModuleParamDouble::~ModuleParamDouble() { ref_.reset(); }

std::shared_ptr<QvNode> ModuleParamDouble::makeNodeValue() const {
  return makeValueNode(false, CoreDouble(0, value_));
}

bool isNotFinite(double value) { return !std::isfinite(value); }

bool isNoWaitSpan(double seconds) { return !std::isfinite(seconds) || seconds > kLongestWaitSeconds; }

void ModuleParamDouble::set(double value, bool silent) {
  const Clamp clamp = limits_.clamp(value);
  if (clamp.clamped) logParamClamped(clamp.message, path(), value, clamp.kept);
  store(value, clamp.kept, silent);
}

std::optional<std::string> ModuleParamDouble::takeFromCaller(double value) {
  warnIfDeprecated();
  const Clamp clamp = limits_.clamp(value);
  store(value, clamp.kept, false);
  if (!valuesDiffer(value_, value)) return std::nullopt;
  if (clamp.clamped && !valuesDiffer(value_, clamp.kept)) {
    return logged(clampText(clamp.message, path(), value, clamp.kept));
  }
  return logged(clampText(nullptr, path(), value, value_));
}

void ModuleParamDouble::store(double requested, double kept, bool silent) {
  // Compared with the request, not with the clamped value: a repeated out-of-range set counts.
  const bool differs = valuesDiffer(value_, requested);
  bool changed;
  {
    std::lock_guard lock(mutex());
    if (differs) keepForRollback(value_, ref_.get());
    value_ = kept;
    if (!differs) return;
    changed = ref_->assign(value_);
    markChanged();
  }
  notifyIf(changed, silent);
}

// --- ModuleParamInt ---------------------------------------------------------------------------------

ModuleParamInt::ModuleParamInt(std::mutex* mutex, const std::string& name, int64_t initial,
                               std::unique_ptr<ModuleValueRefBase<long long>> ref, ModuleParamCallback onChange,
                               const ModuleParamLimits<int64_t>& limits, uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)), value_(initial), ref_(std::move(ref)), limits_(limits) {}

ModuleParamInt::~ModuleParamInt() { ref_.reset(); }

std::shared_ptr<QvNode> ModuleParamInt::makeNodeValue() const {
  return makeValueNode(false, CoreInteger(0, value_));
}

void ModuleParamInt::set(double value, bool silent) {
  const int64_t taken = truncateToInt64(value);
  const Clamp clamp = limits_.clamp(taken);
  if (taken != value_ && clamp.clamped) {
    logParamClamped(clamp.message, path(), value, static_cast<double>(clamp.kept));
  }
  store(taken, clamp.kept, silent);
}

void ModuleParamInt::set(int64_t value, bool silent) {
  const Clamp clamp = limits_.clamp(value);
  if (value != value_ && clamp.clamped) logParamClamped(clamp.message, path(), value, clamp.kept);
  store(value, clamp.kept, silent);
}

int64_t ModuleParamInt::kept(double value) const { return limits_.clamp(truncateToInt64(value)).kept; }

bool ModuleParamInt::refuses(double value) const {
  return !std::isfinite(value) || refuses(truncateToInt64(value));
}

std::optional<std::string> ModuleParamInt::takeFromCaller(int64_t value) {
  warnIfDeprecated();
  const Clamp clamp = limits_.clamp(value);
  store(value, clamp.kept, false);
  return takenNote(value, value, clamp);
}

std::optional<std::string> ModuleParamInt::takeFromCaller(double value) {
  warnIfDeprecated();
  const int64_t taken = truncateToInt64(value);
  const Clamp clamp = limits_.clamp(taken);
  store(taken, clamp.kept, false);
  // Said with the value as given: 2.7 for a parameter of 0 or 1 is clamped from 2.7, not from 2,
  // while 1.5 taken as 1 is the truncation every integer parameter makes, without a word. A whole
  // value is said as an integer set says it (10000000, not 1e+07); one beyond the 64-bit range
  // cannot be taken as given.
  const bool whole = withinInt64(value) && static_cast<double>(taken) == value;
  if (whole) return takenNote(taken, taken, clamp);
  return takenNote(value, withinInt64(value) ? std::optional<int64_t>(taken) : std::nullopt, clamp);
}

template <typename Given>
std::optional<std::string> ModuleParamInt::takenNote(Given given, std::optional<int64_t> asInteger,
                                                     const Clamp& clamp) const {
  // A request that the module served meanwhile reads 0 again without having been undone: only
  // what the set itself made of it is told.
  const int64_t held = isRequest() ? clamp.kept : static_cast<int64_t>(value_);
  if (asInteger == held) return std::nullopt;
  // The held value is said as an integer with every digit, as a get returns it.
  const bool boundStands = clamp.clamped && held == clamp.kept;
  return logged(clampText(boundStands ? clamp.message : nullptr, path(), given, held));
}

void ModuleParamInt::store(int64_t requested, int64_t kept, bool silent) {
  if (requested == value_) return;
  bool changed;
  {
    std::lock_guard lock(mutex());
    keepForRollback(value_, ref_.get());
    value_ = kept;
    changed = ref_->assign(value_);
    markChanged();
  }
  notifyIf(changed, silent);
}

void ModuleParamInt::setValueOnly(int64_t value) {
  {
    std::lock_guard lock(mutex());
    keepForRollback(value_, nullptr);
    value_ = value;
    markChanged();
  }
}

// --- ModuleParamString ------------------------------------------------------------------------------

ModuleParamString::ModuleParamString(std::mutex* mutex, const std::string& name, std::string initial,
                                     std::unique_ptr<ModuleValueRefBase<std::string>> ref,
                                     ModuleParamCallback onChange, uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)), value_(std::move(initial)), ref_(std::move(ref)) {}

ModuleParamString::~ModuleParamString() { ref_.reset(); }

std::shared_ptr<QvNode> ModuleParamString::makeNodeValue() const { return makeValueNode(false, value_); }

void ModuleParamString::set(double value, bool silent) {
  std::ostringstream text;
  text << value;
  set(text.str(), silent);
}

void ModuleParamString::set(int64_t value, bool silent) { set(std::to_string(value), silent); }

void ModuleParamString::set(std::string value, bool silent) {
  warnIfDeprecated();
  if (value == value_) return;
  storeAndNotify(value_, std::move(value), *ref_, silent);
}

void ModuleParamString::refuseUnfit(const std::string& value, const std::string& path) const {
  switch (kind_) {
    case ModuleTextKind::kText:
      if (value.size() > kMaxModuleTextBytes) {
        QV_THROW(QVAPIException("The value of " + path + " is too long (" + std::to_string(value.size()) +
                                    " bytes): a value takes at most " + std::to_string(kMaxModuleTextBytes) + " bytes.",
                                QV_ERROR_LENGTH));
      }
      return;
    case ModuleTextKind::kFolder:
      refuseOverlongPath(value, "The value of " + path);
      return;
    case ModuleTextKind::kFileName:
      refuseOverlongFileName(value, "The value of " + path);
      return;
  }
}

// --- ModuleParamCoreAdvisorWave ---------------------------------------------------------------------

ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::mutex* mutex, const std::string& name, uint32_t flags)
    : ModuleParam(mutex, name, flags | kReadOnly, nullptr) {}

ModuleParamCoreAdvisorWave::~ModuleParamCoreAdvisorWave() = default;

std::shared_ptr<QvNode> ModuleParamCoreAdvisorWave::makeNodeValue() const {
  auto node = std::make_shared<qvData<CoreAdvisorWave>>(true, wave_);
  node->lastChunk().header->flags |= 0x10;
  return node;
}

void ModuleParamCoreAdvisorWave::setWave(const CoreAdvisorWave& wave) {
  warnIfDeprecated();
  {
    std::lock_guard lock(mutex());
    keepForRollback(wave_, nullptr);
    wave_ = wave;
    markChanged();
  }
}

}  // namespace quvane
