// The simulator's Cap'n Proto side streams the generator's records: each streamed vector, read
// back record by record, equals the generator at the record's timestamp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "sim_record_fields.hpp"

namespace quvane::test {
namespace {

constexpr uint64_t kStep = 60000;  // 1 kSa/s at 60 MHz

class CapnpSimSignalsTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    sim::CapnpSimOptions options;
    options.paced = true;
    startServer(options);
    connect();
    expected.signal.start = 3 * kStep;
    expected.signal.period = 8 * kStep;
    expected.signal.width = 2 * kStep;
    expected.signal.height = -0.5;
    expected.signal.toneAmplitude = 0.25;
    expected.signal.toneFreq = 11;
    expected.signal.triggerBits = 0x1;
    expected.signal.dioBits = 0x80;
    setInteger("/qv/sim/signal/start", static_cast<int64_t>(expected.signal.start));
    setInteger("/qv/sim/signal/period", static_cast<int64_t>(expected.signal.period));
    setInteger("/qv/sim/signal/width", static_cast<int64_t>(expected.signal.width));
    setDouble("/qv/sim/signal/height", expected.signal.height);
    setDouble("/qv/sim/signal/toneamplitude", expected.signal.toneAmplitude);
    setDouble("/qv/sim/signal/tonefreq", expected.signal.toneFreq);
    setInteger("/qv/sim/signal/triggerbits", expected.signal.triggerBits);
    setInteger("/qv/sim/signal/diobits", expected.signal.dioBits);
  }

  void setInteger(const std::string& path, int64_t value) {
    await(connection->setIntegerData(NodePath(path), value, SetValueMode::plain));
  }
  void setDouble(const std::string& path, double value) {
    await(connection->setDoubleData(NodePath(path), value, SetValueMode::plain));
  }

  /// Subscribes the path until 40 records came, then reads them back from the vectors.
  template <typename Record, typename Core, typename Generate>
  void expectGenerated(const std::string& path, uint32_t valueType, Generate generate) {
    SCOPED_TRACE(path);
    sink.values.clear();
    await(connection->subscribe(NodePath(path)));
    const auto records = [&] {
      std::size_t bytes = 0;
      for (const auto& value : sink.values) bytes += value->reader().getValue().getVectorData().getData().size();
      return bytes / sizeof(Record);
    };
    ASSERT_TRUE(eventually([&] { return records() >= 40; }));
    await(connection->unsubscribe(NodePath(path)));
    std::size_t high = 0;
    for (const auto& value : sink.values) {
      const auto vector = value->reader().getValue().getVectorData();
      EXPECT_EQ(vector.getValueType(), valueType);
      const auto data = vector.getData();
      ASSERT_EQ(data.size() % sizeof(Record), 0u);
      for (std::size_t at = 0; at < data.size(); at += sizeof(Record)) {
        Record record;
        std::memcpy(&record, data.begin() + at, sizeof record);
        EXPECT_EQ(record.timestamp % kStep, 0u);
        EXPECT_EQ(fields(Core(record)), fields(Core(generate(record.timestamp))));
        high += expected.signal.high(record.timestamp) ? 1 : 0;
      }
    }
    EXPECT_GT(high, 0u);
  }

  sim::LockinSettings expected;
};

TEST_F(CapnpSimSignalsTest, EveryLockinStreamSendsTheGeneratorsRecords) {
  const auto& s = expected;
  expectGenerated<QVDemodSample, CoreDemodSample>("/dev2345/demods/0/sample", QV_VALUE_TYPE_DEMOD_SAMPLE,
                                                  [&](uint64_t t) { return sim::demodSample(s, 0, t); });
  expectGenerated<QVAuxInSample, CoreAuxInSample>("/dev2345/auxins/0/sample", QV_VALUE_TYPE_AUXIN_SAMPLE,
                                                  [&](uint64_t t) { return sim::auxInSample(s, t); });
  expectGenerated<QVDioSample, CoreDioSample>("/dev2345/dios/0/input", QV_VALUE_TYPE_DIO_SAMPLE,
                                              [&](uint64_t t) { return sim::dioSample(s, t); });
  expectGenerated<QVImpedanceSample, CoreImpedanceSample>("/dev2345/imps/0/sample", QV_VALUE_TYPE_IMPEDANCE_SAMPLE,
                                                          [&](uint64_t t) { return sim::impedanceSample(s, t); });
  expectGenerated<QVCounterSample, CoreCounterSample>("/dev2345/cnts/0/sample", QV_VALUE_TYPE_CNT_SAMPLE,
                                                      [&](uint64_t t) { return sim::counterSample(s, t); });
  expectGenerated<QVTriggerSample, CoreTriggerSample>("/dev2345/triggers/streams/0/sample",
                                                      QV_VALUE_TYPE_TRIG_SAMPLE,
                                                      [&](uint64_t t) { return sim::triggerSample(s, t); });
}

}  // namespace
}  // namespace quvane::test
