#include "module_param_setters.hpp"

#include <optional>
#include <type_traits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/module_param.hpp"
#include "quvane/module_base/module_param_vector.hpp"
#include "quvane/module_support/vector_elements.hpp"
#include "quvane/nodes/core_vector_data.hpp"

namespace quvane::detail {
namespace {

template <typename V>
constexpr const char* kindName() {
  if constexpr (std::is_same_v<V, std::string>) return "String";
  if constexpr (std::is_same_v<V, long long>) return "Integer";
  if constexpr (std::is_same_v<V, double>) return "Double";
  if constexpr (std::is_same_v<V, std::complex<double>>) return "Complex";
  return "Vector";
}

template <typename V>
[[noreturn]] void refuse(const ModuleParam& param) {
  // typeName gives the texts of the message for every class, the vector ones included.
  QV_THROW(QVTypeMismatchException(std::string("Cannot set a ") + kindName<V>() + " to a " + param.typeName() +
                                   " module parameter for the node " + param.path() + "."));
}

template <typename V>
class ModuleParamSetter final : public threading::Task, public ModuleParamVisitor {
 public:
  ModuleParamSetter(std::shared_ptr<ModuleParam> param, V value, std::shared_ptr<SetNote> note = nullptr)
      : param_(std::move(param)), value_(std::move(value)), note_(std::move(note)) {}

  /// Throws the refusal of a value that the parameter's class does not take, without setting
  /// anything: the class alone decides, so the caller's own set can fail instead of a later call.
  void refuseOnMismatch() {
    checkOnly_ = true;
    param_->accept(*this);
    checkOnly_ = false;
  }

 protected:
  void execute() override { param_->accept(*this); }

 private:
  void visit(ModuleParam& p) override { refuse<V>(p); }
  // Integers and doubles go into either numeric class, which converts them itself.
  void visit(ModuleParamDouble& p) override { setNumber(p); }
  void visit(ModuleParamInt& p) override { setNumber(p); }
  void visit(ModuleParamString& p) override {
    if constexpr (std::is_same_v<V, std::string>) {
      if (checkOnly_) return;
      p.setString(std::move(value_));
    } else {
      refuse<V>(p);
    }
  }
  void visit(ModuleParamCoreAdvisorWave& p) override { refuse<V>(p); }
  void visit(ModuleParamVector<uint8_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<uint16_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<uint32_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<uint64_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<float>& p) override { setVector(p); }
  void visit(ModuleParamVector<double>& p) override { setVector(p); }

  template <typename P>
  void setNumber(P& p) {
    if constexpr (std::is_same_v<V, long long> || std::is_same_v<V, double>) {
      if (checkOnly_) return;
      using Number = std::conditional_t<std::is_same_v<V, double>, double, int64_t>;
      SetNote note = p.takeFromCaller(static_cast<Number>(value_));
      if (note_) *note_ = std::move(note);
    } else {
      refuse<V>(p);
    }
  }

  template <typename T>
  void setVector(ModuleParamVector<T>& p) {
    if constexpr (std::is_same_v<V, CoreVectorData>) {
      if (checkOnly_) return;
      p.set(convertVectorElements<T>(value_.elementType(), value_), false);
    } else {
      refuse<V>(p);
    }
  }

  std::shared_ptr<ModuleParam> param_;
  V value_;
  std::shared_ptr<SetNote> note_;
  bool checkOnly_ = false;
};

template <typename V>
std::unique_ptr<threading::Task> make(std::shared_ptr<ModuleParam> param, V value,
                                      std::shared_ptr<SetNote> note = nullptr) {
  auto setter = std::make_unique<ModuleParamSetter<V>>(std::move(param), std::move(value), std::move(note));
  setter->refuseOnMismatch();
  return setter;
}

}  // namespace

std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, std::string value) {
  return make(std::move(param), std::move(value));
}
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, long long value,
                                                 std::shared_ptr<SetNote> note) {
  return make(std::move(param), value, std::move(note));
}
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, double value,
                                                 std::shared_ptr<SetNote> note) {
  return make(std::move(param), value, std::move(note));
}
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, std::complex<double> value) {
  return make(std::move(param), value);
}
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, const CoreVectorData& value) {
  return make(std::move(param), CoreVectorData(value));
}

}  // namespace quvane::detail
