#pragma once

// The preprocessors that convert or check a vector before it is set on a node.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quvane/foundation/vector_element_type.h"

namespace quvane {

/// The data, element type and element count to send for a vector value: either a view of the
/// caller's data (which the caller keeps alive until the result has been used) or a converted
/// buffer owned by the result.
struct PreprocessedVector {
  /// A view of the caller's data.
  PreprocessedVector(const void* data, QVVectorElementType_enum type, size_t count);
  /// An empty converted result of the given element type.
  explicit PreprocessedVector(QVVectorElementType_enum type);

  /// Room for `count` elements of `elementTypeCode`; an element type that is none raises.
  void reserve(size_t count);
  const void* data() const noexcept {
    return sourceData != nullptr ? sourceData : static_cast<const void*>(buffer.data());
  }
  QVVectorElementType_enum elementType() const noexcept { return elementTypeCode; }
  size_t elementCount() const noexcept { return count; }

  std::vector<uint8_t> buffer;
  const void* sourceData = nullptr;
  QVVectorElementType_enum elementTypeCode;
  size_t count = 0;
};

/// Converts or checks a vector before it is set on a node. Preprocessors are process-lifetime
/// singletons, looked up by the name that node-properties documents use.
class ValuePreprocessor {
 public:
  explicit ValuePreprocessor(std::string name) : name_(std::move(name)) {}
  ValuePreprocessor(const ValuePreprocessor&) = delete;
  ValuePreprocessor& operator=(const ValuePreprocessor&) = delete;

  const std::string& name() const noexcept { return name_; }
  virtual PreprocessedVector preprocess(const void* data, QVVectorElementType_enum type,
                                        size_t count) const = 0;
  PreprocessedVector process(const void* data, QVVectorElementType_enum type, size_t count) const {
    return preprocess(data, type, count);
  }

 protected:
  // Never deleted through this type: every preprocessor lives until the process ends.
  ~ValuePreprocessor() = default;

 private:
  std::string name_;
};

/// Passes every vector on unchanged.
class DefaultValuePreprocessor final : public ValuePreprocessor {
 public:
  static const DefaultValuePreprocessor& instance();
  PreprocessedVector preprocess(const void* data, QVVectorElementType_enum type, size_t count) const override;

 private:
  DefaultValuePreprocessor();
  ~DefaultValuePreprocessor() = default;
};

}  // namespace quvane
