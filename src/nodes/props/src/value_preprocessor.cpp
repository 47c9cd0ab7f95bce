#include "quvane/node_props/value_preprocessor.hpp"

#include "quvane/foundation/vector_element_type.hpp"

namespace quvane {

PreprocessedVector::PreprocessedVector(const void* data, QVVectorElementType_enum type, size_t count)
    : sourceData(data), elementTypeCode(type), count(count) {}

PreprocessedVector::PreprocessedVector(QVVectorElementType_enum type) : elementTypeCode(type) {}

void PreprocessedVector::reserve(size_t elements) {
  buffer.reserve(elements * elementSizeChecked(elementTypeCode));
}

DefaultValuePreprocessor::DefaultValuePreprocessor() : ValuePreprocessor("DefaultValuePreprocessor") {}

const DefaultValuePreprocessor& DefaultValuePreprocessor::instance() {
  static const DefaultValuePreprocessor preprocessor;
  return preprocessor;
}

PreprocessedVector DefaultValuePreprocessor::preprocess(const void* data, QVVectorElementType_enum type,
                                                        size_t count) const {
  return PreprocessedVector(data, type, count);
}

}  // namespace quvane
