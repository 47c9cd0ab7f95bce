// Demodulator records dealt into columns: every field's bits land in its column, element by
// element, for counts around the blocks of four, into aligned columns and into columns an element
// off alignment.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "quvane/files_mat_layout/demod_columns.hpp"

namespace quvane::mat_layout {
namespace {

template <typename T>
T bitsAs(uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Random bit patterns in every field: NaN payloads, negative zeros and denormals among them.
std::vector<CoreDemodSample> randomRecords(size_t n) {
  std::mt19937_64 random(n);
  std::vector<CoreDemodSample> records(n);
  for (CoreDemodSample& r : records) {
    r.timestamp = random();
    r.x = bitsAs<double>(random());
    r.y = bitsAs<double>(random());
    r.frequency = bitsAs<double>(random());
    r.phase = bitsAs<double>(random());
    r.bits = static_cast<uint32_t>(random());
    r.trigger = static_cast<uint32_t>(random());
    r.auxin0 = bitsAs<double>(random());
    r.auxin1 = bitsAs<double>(random());
  }
  return records;
}

// Nine columns in one buffer each, starting `offset` elements in, with a guard element after.
struct ColumnBuffers {
  std::vector<u64> timestamp;
  std::vector<double> x, y, frequency, phase, auxin0, auxin1;
  std::vector<uint32_t> bits, trigger;
  size_t offset;

  ColumnBuffers(size_t n, size_t offset)
      : timestamp(n + offset + 1, 7),
        x(n + offset + 1, 7),
        y(n + offset + 1, 7),
        frequency(n + offset + 1, 7),
        phase(n + offset + 1, 7),
        auxin0(n + offset + 1, 7),
        auxin1(n + offset + 1, 7),
        bits(n + offset + 1, 7),
        trigger(n + offset + 1, 7),
        offset(offset) {}

  DemodColumns columns() {
    return {timestamp.data() + offset, x.data() + offset,      y.data() + offset,
            frequency.data() + offset, phase.data() + offset,  bits.data() + offset,
            trigger.data() + offset,   auxin0.data() + offset, auxin1.data() + offset};
  }
};

template <typename T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expectColumnsOf(const std::vector<CoreDemodSample>& records, const DemodColumns& columns) {
  size_t wrong = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    const CoreDemodSample& r = records[k];
    const bool same = sameBits(columns.timestamp[k], u64(r.timestamp)) && sameBits(columns.x[k], r.x) &&
                      sameBits(columns.y[k], r.y) && sameBits(columns.frequency[k], r.frequency) &&
                      sameBits(columns.phase[k], r.phase) && sameBits(columns.bits[k], r.bits) &&
                      sameBits(columns.trigger[k], r.trigger) && sameBits(columns.auxin0[k], r.auxin0) &&
                      sameBits(columns.auxin1[k], r.auxin1);
    if (!same && wrong++ == 0) ADD_FAILURE() << "record " << k << " differs in its columns";
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(DemodColumnsTest, EveryFieldLandsInItsColumnBitForBit) {
  for (const size_t n : {0, 1, 3, 4, 5, 8, 11, 4099}) {
    for (const size_t offset : {0, 1}) {
      SCOPED_TRACE(testing::Message() << n << " records, columns " << offset << " element(s) in");
      const std::vector<CoreDemodSample> records = randomRecords(n);
      ColumnBuffers out(n, offset);
      const DemodColumns columns = out.columns();
      splitDemodSamples(records.data(), n, columns);
      expectColumnsOf(records, columns);
      // Nothing is written before or after the columns.
      EXPECT_EQ(out.x.back(), 7);
      EXPECT_EQ(out.trigger.back(), 7u);
      EXPECT_EQ(out.auxin1.back(), 7);
      if (offset != 0) {
        EXPECT_EQ(out.timestamp.front(), 7u);
        EXPECT_EQ(out.bits.front(), 7u);
        EXPECT_EQ(out.phase.front(), 7);
      }
    }
  }
}

}  // namespace
}  // namespace quvane::mat_layout
