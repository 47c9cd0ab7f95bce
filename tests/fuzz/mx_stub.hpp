#pragma once

// A stand-in of our own for the few functions of the MEX array API that the argument converters
// call, for the fuzz build only: clang fuzz targets cannot host Octave's interpreter, whose mx
// functions need a running MEX call. Arrays behave as Octave's do (separate real and imaginary
// planes, 8-bit characters, sparse arrays holding only their nonzero values), and each plane is
// its own allocation of exactly its size, so that AddressSanitizer sees every read past it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mex.h"

namespace quvane::fuzz {

struct MxArrayDeleter {
  void operator()(mxArray* array) const noexcept;
};
using MxStubArray = std::unique_ptr<mxArray, MxArrayDeleter>;

/// An M x N array of the class. Dense arrays hold M * N elements per plane, sparse ones
/// `nonzeros`; the planes are filled from `bytes`, repeated as needed (zeros when it is empty).
MxStubArray makeArray(mxClassID classId, bool complex, bool sparse, std::size_t rows, std::size_t columns,
                      std::size_t nonzeros, std::span<const uint8_t> bytes);

/// Bytes of one element of the class (0 for the classes without numeric data).
std::size_t elementBytes(mxClassID classId) noexcept;

/// The bytes of the array's real plane.
std::span<const uint8_t> realPlane(const mxArray* array) noexcept;

}  // namespace quvane::fuzz
