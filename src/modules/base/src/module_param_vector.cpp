#include "quvane/module_base/module_param_vector.hpp"

#include <span>

#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

template <typename T>
constexpr QVVectorElementType_enum elementTypeOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return QV_VECTOR_ELEMENT_TYPE_UINT8;
  if constexpr (std::is_same_v<T, uint16_t>) return QV_VECTOR_ELEMENT_TYPE_UINT16;
  if constexpr (std::is_same_v<T, uint32_t>) return QV_VECTOR_ELEMENT_TYPE_UINT32;
  if constexpr (std::is_same_v<T, uint64_t>) return QV_VECTOR_ELEMENT_TYPE_UINT64;
  if constexpr (std::is_same_v<T, float>) return QV_VECTOR_ELEMENT_TYPE_FLOAT;
  return QV_VECTOR_ELEMENT_TYPE_DOUBLE;
}

}  // namespace

template <typename T>
ModuleParamVector<T>::ModuleParamVector(std::mutex* mutex, const std::string& name, std::vector<T> initial,
                                        std::unique_ptr<ModuleValueRefBase<std::vector<T>>> ref,
                                        ModuleParamCallback onChange, uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)), value_(std::move(initial)), ref_(std::move(ref)) {}

template <typename T>
ModuleParamVector<T>::~ModuleParamVector() {
  ref_.reset();
}

template <typename T>
std::shared_ptr<QvNode> ModuleParamVector<T>::makeNodeValue() const {
  CoreVectorData record;
  record.assignBytes(elementTypeOf<T>(),
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value_.data()),
                                                 value_.size() * sizeof(T)));
  return std::make_shared<qvData<CoreVectorData>>(false, record);
}

template <typename T>
void ModuleParamVector<T>::set(double value, bool) {
  this->keepForRollback(value_, ref_.get());
  for (T& element : value_) element = static_cast<T>(value);
}

template <typename T>
void ModuleParamVector<T>::set(std::vector<T> value, bool silent) {
  warnIfDeprecated();
  // Element comparison with T's own ==: a NaN element always counts as a change, -0 equals +0.
  if (value == value_) return;
  this->storeAndNotify(value_, std::move(value), *ref_, silent);
}

template class ModuleParamVector<uint8_t>;
template class ModuleParamVector<uint16_t>;
template class ModuleParamVector<uint32_t>;
template class ModuleParamVector<uint64_t>;
template class ModuleParamVector<float>;
template class ModuleParamVector<double>;

}  // namespace quvane
