#pragma once

// A module parameter: a typed value with a path below its module, optional limits, change
// tracking for reads and a change callback. Callers' sets reach it on the module thread through
// the set queue; the module's own code sets it silently.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quvane/module_base/module_value_ref.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/core_waves.hpp"

namespace quvane {

class ModuleParam;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
class ModuleParamCoreAdvisorWave;
template <typename T>
class ModuleParamVector;

namespace detail {

/// Double dispatch over the parameter classes (the setters of queued values implement it).
class ModuleParamVisitor {
 public:
  virtual void visit(ModuleParam& param) = 0;
  virtual void visit(ModuleParamDouble& param) = 0;
  virtual void visit(ModuleParamInt& param) = 0;
  virtual void visit(ModuleParamString& param) = 0;
  virtual void visit(ModuleParamCoreAdvisorWave& param) = 0;
  virtual void visit(ModuleParamVector<uint8_t>& param) = 0;
  virtual void visit(ModuleParamVector<uint16_t>& param) = 0;
  virtual void visit(ModuleParamVector<uint32_t>& param) = 0;
  virtual void visit(ModuleParamVector<uint64_t>& param) = 0;
  virtual void visit(ModuleParamVector<float>& param) = 0;
  virtual void visit(ModuleParamVector<double>& param) = 0;

 protected:
  ~ModuleParamVisitor() = default;
};

/// While open on a thread, keeps what each parameter held before that thread first changed it, of
/// every kind, so that a set that fails puts back what it and its change callbacks changed, and
/// nothing else. A journal opened inside another hands what it kept to the outer one.
class ParamRollback {
 public:
  ParamRollback();
  ~ParamRollback();
  ParamRollback(const ParamRollback&) = delete;
  ParamRollback& operator=(const ParamRollback&) = delete;

  /// Puts the kept values back, the latest change first, without change callbacks (they would
  /// start the work that failed again); the journal then keeps nothing.
  void restore();
  /// True when a journal is open on this thread that keeps nothing of `param` yet.
  static bool wants(const ModuleParam& param);
  /// Keeps how to put back what `param` holds before its first change; after `wants`.
  static void keep(const ModuleParam& param, std::function<void()> putBack);

 private:
  bool keeps(const ModuleParam& param) const;
  void adopt(std::vector<std::pair<const ModuleParam*, std::function<void()>>>&& inner);

  std::vector<std::pair<const ModuleParam*, std::function<void()>>> kept_;
  ParamRollback* outer_;
};

}  // namespace detail

using ModuleParamCallback = std::function<void()>;

/// Limits of a numeric parameter. A message replaces the standard clamp text; it is a format
/// with the arguments path, requested value and bound (positional directives allowed).
template <typename T>
struct ModuleParamLimits {
  T min;
  T max;
  const char* belowMinMessage = nullptr;
  const char* aboveMaxMessage = nullptr;
  /// Values that no clamp can make sense of (a NaN where a number is needed): the set is refused
  /// on the caller's thread instead. Null: every value is clamped.
  bool (*refuses)(T value) = nullptr;

  /// What the limits make of a value: the value kept and, when it was moved to a bound, that
  /// bound's message.
  struct Clamp {
    T kept;
    bool clamped;
    const char* message;
  };
  Clamp clamp(T value) const {
    if (min > value) return {min, true, belowMinMessage};
    if (value > max) return {max, true, aboveMaxMessage};
    return {value, false, nullptr};
  }
};

/// `refuses` for numbers that a module computes with: NaN and the infinities have no value to
/// clamp to that a calculation could use.
bool isNotFinite(double value);

/// Limits of a number a module computes with: clamped to [min, max], NaN and the infinities refused.
constexpr ModuleParamLimits<double> finiteBetween(double min, double max) {
  return {min, max, nullptr, nullptr, isNotFinite};
}
inline constexpr ModuleParamLimits<double> kAnyFiniteDouble =
    finiteBetween(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
/// Limits of a result that the module publishes as it computes it: a margin of +infinity or a
/// frequency of NaN is what the calculation says, not a value to clamp.
inline constexpr ModuleParamLimits<double> kAnyResult{-std::numeric_limits<double>::infinity(),
                                                      std::numeric_limits<double>::infinity()};

/// `refuses` for a span in seconds that a module waits or records for: NaN, the infinities and
/// spans beyond what a wait can keep have no bound to clamp to, as a poll refuses them.
bool isNoWaitSpan(double seconds);
/// Limits of such a span: a negative one is clamped to 0, which the module then corrects to its
/// least span.
inline constexpr ModuleParamLimits<double> kWaitSpan{0.0, std::numeric_limits<double>::max(), nullptr, nullptr,
                                                     isNoWaitSpan};

/// `refuses` for a choice whose options leave gaps (1, 2 and 4, with the limits 1 to 4): no clamp
/// can pick the option meant for a value between two of them. Values beyond the options are left
/// to the limits, which clamp them to the first or the last.
template <int64_t... Options>
bool isBetweenOptions(int64_t value) {
  return value > std::min({Options...}) && value < std::max({Options...}) && ((value != Options) && ...);
}

class ModuleParam {
 public:
  static constexpr uint32_t kSettable = 0x1;
  static constexpr uint32_t kReadOnly = 0x2;
  static constexpr uint32_t kDeprecated = 0x4;
  /// A request that the module serves and then sets back to 0 ("forcetrigger", "calculate"): a 0
  /// read after a set of it tells that it was served, not that the set was undone.
  static constexpr uint32_t kRequest = 0x8;

  /// `mutex` is the module's parameter mutex (shared by its parameters, not owned); the path is
  /// "/" + name.
  ModuleParam(std::mutex* mutex, const std::string& name, uint32_t flags, ModuleParamCallback onChange);
  virtual ~ModuleParam();
  ModuleParam(const ModuleParam&) = delete;
  ModuleParam& operator=(const ModuleParam&) = delete;

  /// A new node holding the current value; read without locking.
  virtual std::shared_ptr<QvNode> makeNodeValue() const = 0;
  virtual std::string typeName() const = 0;
  virtual void accept(detail::ModuleParamVisitor& visitor);
  virtual void set(double value, bool silent) = 0;
  virtual void set(int64_t value, bool silent) = 0;

  const std::string& path() const noexcept { return path_; }
  uint32_t flags() const noexcept { return flags_; }
  bool isReadOnly() const noexcept { return (flags_ & kReadOnly) != 0; }
  bool isRequest() const noexcept { return (flags_ & kRequest) != 0; }
  void subscribe() noexcept { subscribed_ = true; }
  void unsubscribe() noexcept { subscribed_ = false; }
  bool isSubscribed() const noexcept { return subscribed_; }
  /// Changed since the last read that reported it; a new parameter counts as changed. Both take
  /// the parameter mutex held: a change marked outside it could fall between a read's look at the
  /// marker and its count, and that read and every later one would miss it.
  bool hasChanged() const noexcept { return changeMarker_ >= readCounter_; }
  void markChanged() noexcept { changeMarker_ = readCounter_; }
  void notifyChanged();
  void warnIfDeprecated() const;
  /// The deprecation note, then the non-silent set.
  void setDouble(double value);
  void setInt(int64_t value);
  /// A subscribed and changed parameter puts its value into the tree under its path, stamped
  /// with the read number; every subscribed parameter counts the read. Called with the
  /// parameter mutex held.
  void readInto(CoreNodeTree& tree);

 protected:
  std::mutex& mutex() const noexcept { return *mutex_; }
  /// Calls the change callback when the set is not silent and the bound member changed.
  void notifyIf(bool changed, bool silent);
  /// Stores the value, hands it to the reference and marks the change under the mutex, then calls
  /// back when the reference reports one.
  template <typename T>
  void storeAndNotify(T& slot, T value, ModuleValueRefBase<T>& ref, bool silent) {
    bool changed;
    {
      std::lock_guard lock(mutex());
      keepForRollback(slot, &ref);
      slot = std::move(value);
      changed = ref.assign(slot);
      markChanged();
    }
    notifyIf(changed, silent);
  }
  /// Before `slot` changes, with the mutex held: a rollback open on this thread keeps its value,
  /// to put back into the slot and the bound member (`ref`, when there is one).
  template <typename T>
  void keepForRollback(T& slot, std::type_identity_t<ModuleValueRefBase<T>>* ref) {
    if (!detail::ParamRollback::wants(*this)) return;
    detail::ParamRollback::keep(*this, [this, &slot, ref, held = slot] {
      std::lock_guard lock(mutex());
      slot = held;
      if (ref != nullptr) ref->assign(slot);
      markChanged();
    });
  }

 private:
  std::mutex* mutex_;
  std::string path_;
  uint32_t flags_;
  bool subscribed_ = false;
  uint64_t changeMarker_ = 0;
  uint64_t readCounter_ = 0;
  ModuleParamCallback onChange_;
};

/// The clamp warning (severity warning): the limit's own message, else the standard text
/// "Module parameter <path> clamped from <requested> to <bound>".
void logParamClamped(const char* message, const std::string& path, double requested, double bound);
void logParamClamped(const char* message, const std::string& path, int64_t requested, int64_t bound);

class ModuleParamDouble final : public ModuleParam {
 public:
  ModuleParamDouble(std::mutex* mutex, const std::string& name, std::unique_ptr<ModuleValueRefBase<double>> ref,
                    ModuleParamCallback onChange, uint32_t flags, double initial,
                    const ModuleParamLimits<double>& limits);
  ~ModuleParamDouble() override;

  std::shared_ptr<QvNode> makeNodeValue() const override;
  std::string typeName() const override { return "Double"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  void set(double value, bool silent) override;
  void set(int64_t value, bool silent) override { set(static_cast<double>(value), silent); }
  /// A caller's set, with the deprecation note and the callback. The module may correct the value
  /// in its callback, so the warning comes after it and names the value then held, whenever that
  /// is not the one given: logged, and returned for the caller.
  std::optional<std::string> takeFromCaller(double value);
  std::optional<std::string> takeFromCaller(int64_t value) { return takeFromCaller(static_cast<double>(value)); }

  double getDouble() const noexcept { return value_; }
  /// True for a value that its limits refuse rather than clamp.
  bool refuses(double value) const { return limits_.refuses != nullptr && limits_.refuses(value); }
  const ModuleParamLimits<double>& limits() const noexcept { return limits_; }
  void setSilently(double value) { set(value, true); }

 private:
  using Clamp = ModuleParamLimits<double>::Clamp;
  /// Stores `kept` for the request `requested` (which decides whether the set counts as a change).
  void store(double requested, double kept, bool silent);

  double value_;
  std::unique_ptr<ModuleValueRefBase<double>> ref_;
  ModuleParamLimits<double> limits_;
};

class ModuleParamInt final : public ModuleParam {
 public:
  ModuleParamInt(std::mutex* mutex, const std::string& name, int64_t initial,
                 std::unique_ptr<ModuleValueRefBase<long long>> ref, ModuleParamCallback onChange,
                 const ModuleParamLimits<int64_t>& limits, uint32_t flags);
  ~ModuleParamInt() override;

  std::shared_ptr<QvNode> makeNodeValue() const override;
  std::string typeName() const override { return "Integer (64 bit)"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  /// Truncated toward zero; NaN gives 0 and values beyond the 64-bit range its nearest end.
  void set(double value, bool silent) override;
  void set(int64_t value, bool silent) override;
  /// A caller's set, as for a double parameter. A double is taken as given when its truncation is
  /// the value held; a request that the module served meanwhile warns only of its clamp.
  std::optional<std::string> takeFromCaller(int64_t value);
  std::optional<std::string> takeFromCaller(double value);
  /// The value that a set of `value` keeps once its limits clamped it, before any correction of
  /// the module's.
  int64_t kept(int64_t value) const { return limits_.clamp(value).kept; }
  int64_t kept(double value) const;

  int64_t getInt() const noexcept { return value_; }
  double getAsDouble() const noexcept { return static_cast<double>(value_); }
  /// True for a value that its limits refuse rather than clamp; a double as `set` converts it.
  /// NaN and the infinities are always refused: no integer stands for them.
  bool refuses(int64_t value) const { return limits_.refuses != nullptr && limits_.refuses(value); }
  bool refuses(double value) const;
  const ModuleParamLimits<int64_t>& limits() const noexcept { return limits_; }
  void setSilently(int64_t value) { set(value, true); }
  /// Stores and marks changed: no clamping, no reference, no callback.
  void setValueOnly(int64_t value);

 private:
  using Clamp = ModuleParamLimits<int64_t>::Clamp;
  /// Stores `kept` for the request `requested`; nothing happens when the request is the value held.
  void store(int64_t requested, int64_t kept, bool silent);
  /// The caller's warning for a request `given` (an integer or a double; `asInteger` is the
  /// integer it stands for, none beyond the 64-bit range) once the set has run.
  template <typename Given>
  std::optional<std::string> takenNote(Given given, std::optional<int64_t> asInteger, const Clamp& clamp) const;

  long long value_;
  std::unique_ptr<ModuleValueRefBase<long long>> ref_;
  ModuleParamLimits<int64_t> limits_;
};

/// What a string parameter's text names, which bounds how long it may be.
enum class ModuleTextKind {
  /// Any text, up to the largest value one set carries (`kMaxModuleTextBytes`).
  kText,
  /// A folder, as the file system takes a path.
  kFolder,
  /// One file name in a folder.
  kFileName,
};

/// The most bytes of a module's text parameter: the largest value a set carries to a server.
inline constexpr size_t kMaxModuleTextBytes = size_t{64} << 20;

class ModuleParamString final : public ModuleParam {
 public:
  ModuleParamString(std::mutex* mutex, const std::string& name, std::string initial,
                    std::unique_ptr<ModuleValueRefBase<std::string>> ref, ModuleParamCallback onChange,
                    uint32_t flags);
  ~ModuleParamString() override;

  std::shared_ptr<QvNode> makeNodeValue() const override;
  std::string typeName() const override { return "String"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  /// The number as an output stream writes it (%g with 6 digits for doubles).
  void set(double value, bool silent) override;
  void set(int64_t value, bool silent) override;
  /// The deprecation note (also when silent), then the set when the text differs.
  void set(std::string value, bool silent);

  std::string getString() const { return value_; }
  void setString(std::string value) { set(std::move(value), false); }

  /// Bounds the parameter's texts as what they name (any text until this is called).
  void setTextKind(ModuleTextKind kind) { kind_ = kind; }
  /// Raises a length error (QV_ERROR_LENGTH) that names the bound when the parameter cannot take
  /// `value`; `path` is the parameter as the user named it.
  void refuseUnfit(const std::string& value, const std::string& path) const;

 private:
  std::string value_;
  std::unique_ptr<ModuleValueRefBase<std::string>> ref_;
  ModuleTextKind kind_ = ModuleTextKind::kText;
};

/// Always read-only; it holds a modelled response that the module publishes.
class ModuleParamCoreAdvisorWave final : public ModuleParam {
 public:
  ModuleParamCoreAdvisorWave(std::mutex* mutex, const std::string& name, uint32_t flags);
  ~ModuleParamCoreAdvisorWave() override;

  /// One chunk with the wave, construction flag set, mask 0x10 in the chunk header's flags.
  std::shared_ptr<QvNode> makeNodeValue() const override;
  std::string typeName() const override { return "QVAdvisorWave"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  void set(double, bool) override {}
  void set(int64_t, bool) override {}

  const CoreAdvisorWave& getWave() const noexcept { return wave_; }
  void setWave(const CoreAdvisorWave& wave);

 private:
  CoreAdvisorWave wave_;
};

}  // namespace quvane
