#include "quvane/files_mat/mat_node_export.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/files_mat_layout/node_layout.hpp"

namespace quvane {
namespace {

template <typename T>
constexpr MATArrayClass matClassOf() noexcept {
  return static_cast<MATArrayClass>(mat_layout::kClassOf<T>);
}
static_assert(matClassOf<double>() == mxDOUBLE_CLASS && matClassOf<unsigned long long>() == mxUINT64_CLASS);

// The MAT backend of the layout: sample arrays are gathered from the records straight into the
// file when it is written; other arrays are filled into the vector that the element takes over.
struct MATBuilder {
  using Array = std::shared_ptr<MATBase>;
  static constexpr mat_layout::Rules kRules = mat_layout::Rules::File;

  /// The path of the node being converted, for the log.
  std::string node;
  bool gatherNow = false;

  template <typename T>
  struct Numeric {
    uint64_t rows;
    uint64_t columns;
    std::vector<T> real;
    T* data() noexcept { return real.data(); }
    Array finish() {
      return std::make_shared<MATArray<T>>("", rows, columns, matClassOf<T>(), std::move(real));
    }
  };

  template <typename T>
  struct ComplexNumeric {
    uint64_t rows;
    uint64_t columns;
    std::vector<T> real;
    std::vector<T> imaginary;
    T* data() noexcept { return real.data(); }
    T* imag() noexcept { return imaginary.data(); }
    Array finish() {
      return std::make_shared<MATArray<T>>("", rows, columns, matClassOf<T>(), std::move(real), std::move(imaginary));
    }
  };

  template <typename T>
  Numeric<T> numeric(size_t rows, size_t columns) {
    return {rows, columns, std::vector<T>(rows * columns)};
  }
  template <typename T>
  ComplexNumeric<T> complexNumeric(size_t rows, size_t columns) {
    return {rows, columns, std::vector<T>(rows * columns), std::vector<T>(rows * columns)};
  }
  template <typename T, typename Gather>
  Array gathered(size_t rows, size_t columns, Gather gather) {
    if (gatherNow) {
      auto array = numeric<T>(rows, columns);
      gather(0, array.real.size(), array.data());
      return array.finish();
    }
    return std::make_shared<MATGatheredArray<T>>("", rows, columns, matClassOf<T>(),
                                                 typename MATGatheredArray<T>::Gather(std::move(gather)));
  }
  Array text(std::string_view bytes) { return std::make_shared<MATString>("", std::string(bytes)); }
  Array logical(bool value) { return std::make_shared<MATLogicArray<bool>>("", value); }
  Array empty() { return makeEmptyPlaceholder(); }
  // One value must not cost the file: it is logged and saved as no data.
  Array unconvertible(std::string_view what) {
    QV_LOG(warning) << "Saving " << (node.empty() ? std::string("a node") : node) << " as a MAT file: " << what
                    << " cannot be written; an empty array is saved in its place.";
    return empty();
  }
  Array structs(size_t rows, size_t columns, std::span<const char* const> names) {
    return std::make_shared<MATStruct>("", rows, columns, std::vector<std::string>(names.begin(), names.end()));
  }
  // Elements are numbered column-major, as the file stores them.
  void setField(Array& s, size_t element, size_t field, Array value) {
    auto& target = static_cast<MATStruct&>(*s);
    target.set(element % target.rows, element / target.rows, field, std::move(value));
  }
  Array cells(size_t rows, size_t columns) { return std::make_shared<MATCell>("", rows, columns); }
  void setCell(Array& c, size_t index, Array value) { static_cast<MATCell&>(*c).set(index, std::move(value)); }
};

static_assert(mat_layout::ArrayBuilder<MATBuilder>);

}  // namespace

std::shared_ptr<MATBase> branchToElement(const MATTree<QvNode>& node, const MATNodeConverter& converter) {
  MATBuilder builder;
  auto leaf = [&builder, &converter](QvNode& value) {
    std::shared_ptr<MATBase> element = converter ? converter(value) : nullptr;
    return element ? element : builder.empty();
  };
  return mat_layout::treeToArray(builder, node, leaf);
}

std::shared_ptr<MATBase> nodeToMAT(QvNode& node) {
  MATBuilder builder;
  builder.node = node.name();
  return mat_layout::nodeToArray(builder, node);
}

}  // namespace quvane
