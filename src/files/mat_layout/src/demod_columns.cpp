#include "quvane/files_mat_layout/demod_columns.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quvane::mat_layout {
namespace {

using S = CoreDemodSample;

void splitPlain(const S* samples, size_t n, const DemodColumns& out) noexcept {
  for (size_t k = 0; k < n; ++k) out.put(k, samples[k]);
}

}  // namespace

#if defined(__SSE2__)

// The blocked copy reads a record as four 16-byte lanes: (timestamp, x), (y, frequency),
// (phase, bits | trigger), (auxin0, auxin1).
static_assert(sizeof(S) == 64);
static_assert(offsetof(S, timestamp) == 0 && offsetof(S, x) == 8 && offsetof(S, y) == 16 &&
              offsetof(S, frequency) == 24 && offsetof(S, phase) == 32 && offsetof(S, bits) == 40 &&
              offsetof(S, trigger) == 44 && offsetof(S, auxin0) == 48 && offsetof(S, auxin1) == 56);

namespace {

inline __m128i lane(const S* record, int i) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(record) + i);
}

inline void put(void* at, __m128i value) noexcept { _mm_storeu_si128(static_cast<__m128i*>(at), value); }

DemodColumns columnsFrom(const DemodColumns& out, size_t k) noexcept {
  return {out.timestamp + k, out.x + k,     out.y + k,      out.frequency + k, out.phase + k,
          out.bits + k,      out.trigger + k, out.auxin0 + k, out.auxin1 + k};
}

void putLows(void* column, __m128i a, __m128i b) noexcept { put(column, _mm_unpacklo_epi64(a, b)); }
void putHighs(void* column, __m128i a, __m128i b) noexcept { put(column, _mm_unpackhi_epi64(a, b)); }

// Four records per step: every column gets whole 16-byte stores, half the stores of a copy field
// by field. Blocks of eight (more lanes than SSE2 has registers) were slower when measured.
// Returns the number of records done: all but the last n % 4.
size_t splitBlocks(const S* samples, size_t n, const DemodColumns& out) noexcept {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const S* r = samples + k;
    for (size_t j = 0; j < 4; j += 2) {
      const __m128i a0 = lane(r + j, 0), a1 = lane(r + j, 1), a2 = lane(r + j, 2), a3 = lane(r + j, 3);
      const __m128i b0 = lane(r + j + 1, 0), b1 = lane(r + j + 1, 1), b2 = lane(r + j + 1, 2), b3 = lane(r + j + 1, 3);
      putLows(out.timestamp + k + j, a0, b0);
      putHighs(out.x + k + j, a0, b0);
      putLows(out.y + k + j, a1, b1);
      putHighs(out.frequency + k + j, a1, b1);
      putLows(out.phase + k + j, a2, b2);
      putLows(out.auxin0 + k + j, a3, b3);
      putHighs(out.auxin1 + k + j, a3, b3);
    }
    // The two 32-bit words of the four records, (bits, trigger) each, dealt into two columns.
    const __m128 first = _mm_castsi128_ps(_mm_unpackhi_epi64(lane(r, 2), lane(r + 1, 2)));
    const __m128 second = _mm_castsi128_ps(_mm_unpackhi_epi64(lane(r + 2, 2), lane(r + 3, 2)));
    put(out.bits + k, _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))));
    put(out.trigger + k, _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  return k;
}

}  // namespace

void splitDemodSamples(const S* samples, size_t n, const DemodColumns& out) noexcept {
  const size_t done = splitBlocks(samples, n, out);
  splitPlain(samples + done, n - done, columnsFrom(out, done));
}

#else

void splitDemodSamples(const S* samples, size_t n, const DemodColumns& out) noexcept {
  splitPlain(samples, n, out);
}

#endif

}  // namespace quvane::mat_layout
