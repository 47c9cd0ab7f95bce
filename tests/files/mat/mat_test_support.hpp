#pragma once

// Byte helpers of the MAT element tests: elements sized and written to memory, expected bytes
// built from the words and values the format lays down.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/files_mat/mat_interface.hpp"

namespace quvane::test {

/// Little-endian bytes built piece by piece.
class Bytes {
 public:
  Bytes& words(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) raw(&v, 4);
    return *this;
  }
  Bytes& doubles(std::initializer_list<double> values) {
    for (double v : values) raw(&v, 8);
    return *this;
  }
  Bytes& text(const std::string& s) {
    data_ += s;
    return *this;
  }
  Bytes& zeros(size_t n) {
    data_.append(n, '\0');
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    data_.append(static_cast<const char*>(p), n);
    return *this;
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

/// The element after the size pass, as `serialize` writes it.
inline std::string serialized(MATBase& element) {
  updateSizes(element);
  std::ostringstream out(std::ios::binary);
  element.serialize(out);
  return out.str();
}

/// A whole file: the header, then each element as a top-level variable.
inline std::string fileOf(std::initializer_list<std::shared_ptr<MATBase>> elements) {
  std::ostringstream out(std::ios::binary);
  writeMATHeader(out);
  for (const auto& element : elements) {
    updateSizes(*element);
    element->write(out);
  }
  return out.str();
}

/// Reads one element back from bytes.
inline std::shared_ptr<MATBase> decoded(const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  return readElement(in);
}

}  // namespace quvane::test
