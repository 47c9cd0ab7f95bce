#pragma once

// What a backend offers the node layout: numeric R x C arrays of a class (real or complex),
// char rows, logical scalars, struct arrays with ordered fields and cell arrays. The layout
// (node_layout.hpp) is written once against it; the MATLAB front end builds MATLAB arrays through
// it and the MAT writer file elements, so both show a user the same classes, shapes and fields.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace quvane::mat_layout {

/// Numbered as MATLAB numbers its classes, which a MAT file's array flags and the MEX interface's
/// class ids share, so that each backend converts by a cast.
enum class ArrayClass : uint8_t {
  Double = 6,
  Single,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64
};

template <typename T>
struct ClassOf;
template <> struct ClassOf<double> { static constexpr ArrayClass value = ArrayClass::Double; };
template <> struct ClassOf<float> { static constexpr ArrayClass value = ArrayClass::Single; };
template <> struct ClassOf<int8_t> { static constexpr ArrayClass value = ArrayClass::Int8; };
template <> struct ClassOf<uint8_t> { static constexpr ArrayClass value = ArrayClass::UInt8; };
template <> struct ClassOf<int16_t> { static constexpr ArrayClass value = ArrayClass::Int16; };
template <> struct ClassOf<uint16_t> { static constexpr ArrayClass value = ArrayClass::UInt16; };
template <> struct ClassOf<int32_t> { static constexpr ArrayClass value = ArrayClass::Int32; };
template <> struct ClassOf<uint32_t> { static constexpr ArrayClass value = ArrayClass::UInt32; };
template <> struct ClassOf<long long> { static constexpr ArrayClass value = ArrayClass::Int64; };
template <> struct ClassOf<unsigned long long> { static constexpr ArrayClass value = ArrayClass::UInt64; };

/// The element types of 64-bit arrays. Fixed apart from int64_t and uint64_t, which are `long` on
/// some platforms and `long long` on others, so that every backend stores one type.
using i64 = long long;
using u64 = unsigned long long;

/// Where a saved MAT file and a poll result are laid out apart (what stands for no data, an
/// unchunked node's last value, grids and empty chunks, which types carry a header, texts, short
/// vectors, the classes of integers, reply fields and scope samples, the fields a file leaves out
/// or names apart, values that cannot be converted), each backend follows one set of rules.
enum class Rules : uint8_t { Poll, File };

/// The class of arrays of elements of type T.
template <typename T>
inline constexpr ArrayClass kClassOf = ClassOf<T>::value;

/// A backend B:
/// - `B::Array`: the owner of one built array (movable); a value placed into a struct or cell is
///   owned by its parent from then on.
/// - `B::kRules`: the rules it follows. A backend of `Rules::File` also offers
///   `b.unconvertible(what)`: it reports a value that cannot be converted (`what` says which) and
///   returns what stands in its place, so that the rest of the file survives.
/// - `b.empty()`: what stands where there is no data (a node without chunks, an unset field).
/// - `b.numeric<T>(rows, columns)` and `b.complexNumeric<T>(rows, columns)`: a writer whose
///   `data()` (and, complex, `imag()`) give the array's R x C elements in column-major order, each
///   written exactly once by the layout before `finish()` hands the array over. The layout writes
///   straight into the backend's storage: no copy of the data is made on the way.
/// - `b.text(bytes)`: a 1 x L char row of UTF-8 text; `b.logical(flag)`: a logical scalar.
/// - `b.structs(rows, columns, names)`: an R x C struct array with the fields in that order; every
///   field of every element holds what `b.empty()` gives until set. `b.setField(s, element, field, value)`
///   places a value; elements are numbered column-major, fields by their position.
/// - `b.cells(rows, columns)` and `b.setCell(c, index, value)`: the same for cell arrays.
/// - Optional, `b.gathered<T>(rows, columns, gather)`: an array whose values the backend takes
///   later, block by block, by calling `gather(first, count, out)` (column-major positions), as
///   long as the layout's source lives. A backend that writes a file uses it to copy large sample
///   arrays once, from the records into the file. While `b.gatherNow` is set, the backend gathers
///   at once: the layout sets it for a source that lives only during the call.
template <typename B>
concept ArrayBuilder = std::movable<typename B::Array> && std::same_as<decltype(B::kRules), const Rules> &&
    requires(B& b, typename B::Array& parent, typename B::Array value, size_t n, std::string_view text,
             std::span<const char* const> names) {
      { b.template numeric<double>(n, n).data() } -> std::same_as<double*>;
      { b.template numeric<double>(n, n).finish() } -> std::same_as<typename B::Array>;
      { b.template complexNumeric<double>(n, n).imag() } -> std::same_as<double*>;
      { b.text(text) } -> std::same_as<typename B::Array>;
      { b.logical(true) } -> std::same_as<typename B::Array>;
      { b.empty() } -> std::same_as<typename B::Array>;
      { b.structs(n, n, names) } -> std::same_as<typename B::Array>;
      b.setField(parent, n, n, std::move(value));
      { b.cells(n, n) } -> std::same_as<typename B::Array>;
      b.setCell(parent, n, std::move(value));
    } &&
    (B::kRules != Rules::File || requires(B& b, std::string_view what) {
      { b.unconvertible(what) } -> std::same_as<typename B::Array>;
    });

/// Calls of a gather: the values first .. first + count - 1 into out.
template <typename T>
struct GatherSignature {
  void operator()(size_t first, size_t count, T* out) const;
};

/// Backends that take arrays of T as gathers.
template <typename B, typename T>
concept GathersArrays = requires(B& b, size_t n, GatherSignature<T> gather) {
  { b.template gathered<T>(n, n, gather) } -> std::same_as<typename B::Array>;
  { b.gatherNow } -> std::convertible_to<bool>;
};

/// Backends that lay out a saved file.
template <typename B>
inline constexpr bool kFileRules = B::kRules == Rules::File;

}  // namespace quvane::mat_layout
