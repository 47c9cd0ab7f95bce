#pragma once

// A module parameter holding a vector of one element type (unsigned 8 to 64 bits, float or
// double). Vector values reach it converted element by element from a vector record.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/module_base/module_param.hpp"

namespace quvane {

template <typename T>
class ModuleParamVector final : public ModuleParam {
 public:
  ModuleParamVector(std::mutex* mutex, const std::string& name, std::vector<T> initial,
                    std::unique_ptr<ModuleValueRefBase<std::vector<T>>> ref, ModuleParamCallback onChange,
                    uint32_t flags);
  ~ModuleParamVector() override;

  /// A vector node with one record of the elements (element type of T).
  std::shared_ptr<QvNode> makeNodeValue() const override;
  std::string typeName() const override { return "QVVectorData"; }
  void accept(detail::ModuleParamVisitor& visitor) override { visitor.visit(*this); }
  /// Overwrites every element, keeping the length; no lock, no change mark, no callback.
  void set(double value, bool silent) override;
  void set(int64_t value, bool silent) override { set(static_cast<double>(value), silent); }
  /// Stores the vector unless it equals the current one element by element (NaN never equals).
  void set(std::vector<T> value, bool silent);

  const std::vector<T>& getVector() const noexcept { return value_; }

 private:
  std::vector<T> value_;
  std::unique_ptr<ModuleValueRefBase<std::vector<T>>> ref_;
};

extern template class ModuleParamVector<uint8_t>;
extern template class ModuleParamVector<uint16_t>;
extern template class ModuleParamVector<uint32_t>;
extern template class ModuleParamVector<uint64_t>;
extern template class ModuleParamVector<float>;
extern template class ModuleParamVector<double>;

}  // namespace quvane
