#pragma once

// How module constructors create their parameters: each maker constructs a parameter on the
// module's parameter mutex, hands it to the member that holds it and registers it under its path
// (marking it subscribed). The factory owns nothing and is copied freely.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quvane/module_base/core_module.hpp"
#include "quvane/module_base/module_param.hpp"
#include "quvane/module_base/module_param_vector.hpp"

namespace quvane {


class ModuleParamFactory {
 public:
  ModuleParamFactory(ModuleParamRegistry* registry, std::mutex* mutex) : registry_(registry), mutex_(mutex) {}

  /// Subscribes the parameter and stores it under its path, replacing an earlier one there.
  void registerParam(const std::shared_ptr<ModuleParam>& param) const {
    std::string key = param->path();
    param->subscribe();
    (*registry_)[std::move(key)] = param;
  }

  /// Constructs P with the parameter mutex, the name and `args` (the constructor inputs of P
  /// after those two), stores it in `out` and registers it. A failing construction changes
  /// neither `out` nor the registry.
  template <typename P, typename... Args>
  std::shared_ptr<P>& makeParam(std::shared_ptr<P>& out, const std::string& name, Args&&... args) const {
    std::shared_ptr<P> param = std::make_shared<P>(mutex_, name, std::forward<Args>(args)...);
    registerParam(param);
    out = std::move(param);
    return out;
  }

  // Convenience makers: the value reference is built here.

  /// An integer parameter bound to `member` (long long, int, unsigned int, unsigned long or bool;
  /// not int64_t, which is long), starting from the member's value.
  template <typename M>
  std::shared_ptr<ModuleParamInt>& makeIntRef(std::shared_ptr<ModuleParamInt>& out, const std::string& name,
                                              M* member, uint32_t flags, const ModuleParamLimits<int64_t>& limits,
                                              ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, static_cast<int64_t>(*member), std::make_unique<ModuleValueIntRef<M>>(member),
                     std::move(onChange), limits, flags);
  }

  /// A bool-bound integer parameter with an explicit initial value.
  std::shared_ptr<ModuleParamInt>& makeIntRefWithInitial(std::shared_ptr<ModuleParamInt>& out,
                                                         const std::string& name, bool* member, int64_t initial,
                                                         uint32_t flags,
                                                         const ModuleParamLimits<int64_t>& limits) const {
    return makeParam(out, name, initial, std::make_unique<ModuleValueIntRef<bool>>(member), nullptr, limits, flags);
  }

  std::shared_ptr<ModuleParamInt>& makeInt(std::shared_ptr<ModuleParamInt>& out, const std::string& name,
                                           int64_t initial, uint32_t flags,
                                           const ModuleParamLimits<int64_t>& limits,
                                           ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, initial, std::make_unique<ModuleValueRefVoid<long long>>(), std::move(onChange),
                     limits, flags);
  }

  std::shared_ptr<ModuleParamDouble>& makeDoubleRef(std::shared_ptr<ModuleParamDouble>& out,
                                                    const std::string& name, double* member, double initial,
                                                    uint32_t flags, const ModuleParamLimits<double>& limits,
                                                    ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, std::make_unique<ModuleValueRef<double>>(member), std::move(onChange), flags,
                     initial, limits);
  }

  std::shared_ptr<ModuleParamDouble>& makeDouble(std::shared_ptr<ModuleParamDouble>& out, const std::string& name,
                                                 double initial, uint32_t flags,
                                                 const ModuleParamLimits<double>& limits,
                                                 ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, std::make_unique<ModuleValueRefVoid<double>>(), std::move(onChange), flags, initial,
                     limits);
  }

  std::shared_ptr<ModuleParamString>& makeString(std::shared_ptr<ModuleParamString>& out, const std::string& name,
                                                 std::string initial, uint32_t flags,
                                                 ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, std::move(initial), std::make_unique<ModuleValueRefVoid<std::string>>(),
                     std::move(onChange), flags);
  }

  std::shared_ptr<ModuleParamString>& makeStringRef(std::shared_ptr<ModuleParamString>& out,
                                                    const std::string& name, std::string* member,
                                                    std::string initial, uint32_t flags,
                                                    ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, std::move(initial), std::make_unique<ModuleValueRef<std::string>>(member),
                     std::move(onChange), flags);
  }

  std::shared_ptr<ModuleParamCoreAdvisorWave>& makeAdvisorWave(std::shared_ptr<ModuleParamCoreAdvisorWave>& out,
                                                               const std::string& name, uint32_t flags) const {
    return makeParam(out, name, flags);
  }

  std::shared_ptr<ModuleParamVector<double>>& makeVector(std::shared_ptr<ModuleParamVector<double>>& out,
                                                         const std::string& name, std::vector<double> initial,
                                                         uint32_t flags,
                                                         ModuleParamCallback onChange = nullptr) const {
    return makeParam(out, name, std::move(initial), std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
                     std::move(onChange), flags);
  }

  /// Binds a member function without arguments and its object into a change callback.
  template <typename C>
  static ModuleParamCallback bind(C* object, void (C::*method)()) {
    return [object, method] { (object->*method)(); };
  }

 private:
  ModuleParamRegistry* registry_;
  std::mutex* mutex_;
};

}  // namespace quvane
