#include "mat_golden_files.hpp"

#include <sstream>

#include "quvane/files_mat/mat_interface.hpp"

namespace quvane::test {
namespace {

using Element = std::shared_ptr<MATBase>;

template <typename T>
Element matrix(const std::string& name, uint64_t rows, uint64_t columns, uint32_t arrayClass, std::vector<T> values) {
  return std::make_shared<MATArray<T>>(name, rows, columns, arrayClass, std::move(values));
}

// The double row of the format description: x = [1.5 0 2].
std::vector<Element> doubleRow() {
  return {matrix<double>("x", 1, 3, mxDOUBLE_CLASS, {1.5, 0.0, 2.0})};
}

std::vector<Element> scalars() {
  return {
      std::make_shared<MATArray<unsigned int>>("u32", 7u),
      std::make_shared<MATArray<unsigned char>>("u8", static_cast<unsigned char>(200)),
      std::make_shared<MATLogicArray<bool>>("flag", true),
      matrix<double>("zeros", 1, 3, mxDOUBLE_CLASS, {0.0, -0.0, 0.0}),
      matrix<unsigned long long>("u64zeros", 2, 4, mxUINT64_CLASS, std::vector<unsigned long long>(8, 0)),
      std::make_shared<MATString>("text", "ab"),
      std::make_shared<MATString>("accented", "h\xC3\xA9 \xE2\x82\xAC"),
      std::make_shared<MATString>("none", ""),
      std::make_shared<MATArray<double>>("cplx", 1, 2, mxDOUBLE_CLASS, std::vector<double>{0.0, 0.0},
                                         std::vector<double>{1.0, -2.5}),
      std::make_shared<MATArray<float>>("single", 1, 2, mxSINGLE_CLASS, std::vector<float>{0.5f, -1.0f},
                                        std::vector<float>{2.0f, 0.0f}),
      matrix<int>("grid", 2, 3, mxINT32_CLASS, {1, 2, 3, 4, 5, -6}),
      std::make_shared<MATArray<unsigned char>>(),
  };
}

std::vector<Element> structArray() {
  auto s = std::make_shared<MATStruct>("s", 1, 3, std::vector<std::string>{"a", "header"});
  s->set(0, 0, 0, matrix<double>("", 1, 1, mxDOUBLE_CLASS, {1.5}));
  s->set(0, 1, 1, std::make_shared<MATString>("", "h\xC3\xA9"));
  s->set(0, 2, 0, matrix<short>("", 1, 3, mxINT16_CLASS, {1, 2, -3}));
  auto inner = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"gridrows", "name"});
  inner->set(0, 0, 0, std::make_shared<MATArray<unsigned int>>("", 4u));
  inner->set(0, 0, 1, std::make_shared<MATString>("", "dev1.demods"));
  s->set(0, 2, 1, inner);
  auto empty = std::make_shared<MATStruct>("nofields", 1, 2, std::vector<std::string>{});
  return {s, empty};
}

// A 1 x 1 struct at the top writes its fields as variables of their own.
std::vector<Element> flatStruct() {
  auto root = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"x", "value"});
  root->set(0, 0, 0, matrix<double>("", 1, 3, mxDOUBLE_CLASS, {1.5, 0.0, 2.0}));
  root->set(0, 0, 1, std::make_shared<MATArray<unsigned int>>("", 7u));
  return {root};
}

std::vector<Element> cells() {
  auto c = std::make_shared<MATCell>("c", 1, 2);
  c->set(0, matrix<int>("", 2, 1, mxINT32_CLASS, {1, 2}));
  auto e = std::make_shared<MATCell>("e", 0, 0);
  return {c, e};
}

// Struct and cell arrays of more than one row and column: element (r, c) holds 10 r + c, so a
// reader that takes the elements in the wrong order sees other values.
std::vector<Element> grids() {
  auto g = std::make_shared<MATStruct>("g", 2, 3, std::vector<std::string>{"v", "rc"});
  auto k = std::make_shared<MATCell>("k", 3, 2);
  for (uint64_t r = 0; r < 3; ++r) {
    for (uint64_t c = 0; c < 3; ++c) {
      const double v = static_cast<double>(10 * r + c);
      if (r < 2) {
        g->set(r, c, 0, matrix<double>("", 1, 1, mxDOUBLE_CLASS, {v}));
        g->set(r, c, 1, matrix<int>("", 1, 2, mxINT32_CLASS, {static_cast<int>(r), static_cast<int>(c)}));
      }
      if (c < 2) {
        k->set(c * 3 + r, matrix<double>("", 1, 1, mxDOUBLE_CLASS, {v}));
      }
    }
  }
  return {g, k};
}

}  // namespace

std::vector<GoldenFile> goldenFiles() {
  return {
      {"double_row.mat", doubleRow},       {"scalars.mat", scalars},
      {"struct_array.mat", structArray},   {"flat_struct.mat", flatStruct},
      {"cells.mat", cells},                {"scalars_z.mat", scalars, true},
      {"struct_array_z.mat", structArray, true}, {"cells_z.mat", cells, true},
      {"grids.mat", grids},
  };
}

std::string goldenBytes(const GoldenFile& file) {
  std::ostringstream out(std::ios::binary);
  writeMATHeader(out);
  for (const auto& element : file.variables()) {
    updateSizes(*element);
    if (file.compressed) {
      MATCompressed packed(*element);
      updateSizes(packed);
      packed.serialize(out);
    } else {
      element->write(out);
    }
  }
  return out.str();
}

}  // namespace quvane::test
