#include "quvane/matlab/matlab_visitor.hpp"

#include <cstring>
#include <limits>

#include "chunk_layout.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"

namespace quvane {
namespace detail {

MxArrayPtr emptyDouble() {
  return createNumeric(0, 0, mxDOUBLE_CLASS);
}

MxArrayPtr emptyOf(mxClassID classId, mxComplexity complexity) {
  return createNumeric(0, 0, classId, complexity);
}

MxArrayPtr headerStruct(const ChunkHeader& header) {
  using H = ChunkHeader;
  static constexpr RecordField<H> kFields[] = {
      {"systemtime", [](const H& h) { return toMatlabUint64(h.system_time); }},
      {"createdtimestamp", [](const H& h) { return toMatlabUint64(h.created_timestamp); }},
      {"changedtimestamp", [](const H& h) { return toMatlabUint64(h.changed_timestamp); }},
      {"flags", [](const H& h) { return toMatlabUint32(h.flags); }},
      {"moduleflags", [](const H& h) { return toMatlabUint32(h.module_flags); }},
      {"chunksizebytes", [](const H& h) { return toMatlabUint64(h.chunk_size_bytes); }},
      {"name",
       [](const H& h) {
         std::string name = h.history_name;
         decodeNumericEntities(name);
         return toMatlabString(name);
       }},
      {"status", [](const H& h) { return toMatlabUint32(h.history_status); }},
      {"groupindex", [](const H& h) { return toMatlabUint32(h.history_group_ndex); }},
      {"color", [](const H& h) { return toMatlabUint32(h.history_color); }},
      {"activerow", [](const H& h) { return toMatlabUint32(h.history_active_row); }},
      {"triggernumber", [](const H& h) { return toMatlabUint64(h.sw_trigger_number); }},
      {"gridrows", [](const H& h) { return toMatlabUint32(h.grid_rows); }},
      {"gridcols", [](const H& h) { return toMatlabUint32(h.grid_columns); }},
      {"gridmode", [](const H& h) { return toMatlabUint32(h.grid_mode); }},
      {"gridoperation", [](const H& h) { return toMatlabUint32(h.grid_operation); }},
      {"griddirection", [](const H& h) { return toMatlabUint32(h.grid_direction); }},
      {"gridrepetitions", [](const H& h) { return toMatlabUint32(h.grid_repetitions); }},
      {"gridcoldelta", [](const H& h) { return toMatlabDouble(h.grid_col_delta); }},
      {"gridcoloffset", [](const H& h) { return toMatlabDouble(h.grid_col_offset); }},
      {"gridrowdelta", [](const H& h) { return toMatlabDouble(h.grid_row_delta); }},
      {"gridrowoffset", [](const H& h) { return toMatlabDouble(h.grid_row_offset); }},
      {"bandwidth", [](const H& h) { return toMatlabDouble(h.grid_bandwidth); }},
      {"center", [](const H& h) { return toMatlabDouble(h.grid_center); }},
      {"nenbw", [](const H& h) { return toMatlabDouble(h.grid_nenbw); }},
  };
  return recordStruct(header, kFields);
}

MxArrayPtr timeStruct(const ContinuousTime& record) {
  if (record.invalid_delta) {
    QV_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  using T = ContinuousTime;
  static constexpr RecordField<T> kFields[] = {
      {"trigger", [](const T& t) { return toMatlabUint64(t.trigger); }},
      {"dataloss", [](const T& t) { return toMatlabLogical(t.data_loss); }},
      {"blockloss", [](const T& t) { return toMatlabLogical(t.block_loss); }},
      {"ratechange", [](const T& t) { return toMatlabLogical(t.rate_change); }},
      {"invalidtimestamp", [](const T& t) { return toMatlabLogical(t.invalid_delta); }},
      {"mindelta", [](const T& t) { return toMatlabUint64(t.min_delta); }},
  };
  return recordStruct(record, kFields);
}

ChunkStructLayout::ChunkStructLayout(const ChunkHeader* chunkHeader, size_t sampleCount) : columns(sampleCount) {
  if (chunkHeader != nullptr) {
    if (chunkHeader->grid_rows != 0 && chunkHeader->grid_columns != 0) {
      rows = chunkHeader->grid_rows;
      columns = chunkHeader->grid_columns;
    }
    if (chunkHeader->isValid()) {
      header = chunkHeader;
    }
  }
}

std::vector<const char*> ChunkStructLayout::leadingNames() const {
  if (header != nullptr) {
    return {"header"};
  }
  return {};
}

void ChunkStructLayout::setLeading(mxArray* structArray, size_t index) const {
  if (header != nullptr) {
    setField(structArray, index, "header", headerStruct(*header));
  }
}

}  // namespace detail

using detail::ChunkStructLayout;
using detail::Fill;

namespace {

template <typename T>
ChunkStructLayout layoutOf(const qvDataChunk<T>& chunk) {
  return ChunkStructLayout(chunk.header.get(), chunk.samples.size());
}

Fill linearFill(const ChunkStructLayout& layout) {
  return Fill{layout.rows, layout.columns, false};
}

MxArrayPtr bytesRow(const std::string& bytes) {
  return detail::rowOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mxUINT8_CLASS);
}


// Untimed samples become one row of `untimedClass`; timestamped ones a struct of "timestamp" and
// the "value" column that `valueColumn` makes.
template <typename Element, typename Sample, typename ValueColumn>
MxArrayPtr scalarNode(const qvData<Sample>& node, mxClassID untimedClass, ValueColumn valueColumn) {
  const bool timestamped = node.timestamped();
  return detail::convertNode(node, [&](const qvDataChunk<Sample>& chunk) {
    const auto& samples = chunk.samples;
    if (!timestamped) {
      if (samples.empty()) {
        return detail::emptyOf(untimedClass);
      }
      MxArrayPtr row = createNumeric(1, samples.size(), untimedClass);
      Element* out = dataOf<Element>(row.get());
      for (size_t k = 0; k < samples.size(); ++k) {
        out[k] = samples[k].value;
      }
      return row;
    }
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    return detail::chunkStruct(
        layout, {{"timestamp", detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS,
                                                             [](const Sample& s) { return s.timestamp; })},
                 {"value", valueColumn(samples, fill)}});
  });
}

}  // namespace

MatlabVisitor::MatlabVisitor(QvNode& node) {
  node.accept(*this);
}

MxArrayPtr MatlabVisitor::result() {
  if (!result_) {
    return detail::emptyDouble();
  }
  return std::move(result_);
}

void MatlabVisitor::visit(QvNodeNone&) {
  result_ = detail::emptyDouble();
}

void MatlabVisitor::visit(qvData<CoreDouble>& node) {
  result_ = scalarNode<double>(node, mxDOUBLE_CLASS, [](const auto& samples, const Fill& fill) {
    return detail::sampleDoubles(samples, fill, [](const CoreDouble& s) { return s.value; });
  });
}

void MatlabVisitor::visit(qvData<CoreInteger>& node) {
  result_ = scalarNode<int64_t>(node, mxINT64_CLASS, [](const auto& samples, const Fill& fill) {
    // The value's bits are kept unchanged in the unsigned array.
    return detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS,
                                         [](const CoreInteger& s) { return static_cast<uint64_t>(s.value); });
  });
}

void MatlabVisitor::visit(qvData<CoreComplex>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreComplex>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    using S = CoreComplex;
    return detail::chunkStruct(
        layout,
        {{"timestamp", detail::sampleArray<uint64_t>(chunk.samples, fill, mxUINT64_CLASS,
                                                     [](const S& s) { return s.timestamp; })},
         {"value", detail::sampleComplex(chunk.samples, fill, [](const S& s) { return s.value; })}});
  });
}

void MatlabVisitor::visit(qvData<CoreString>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreString>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr timestamps = createCell(1, samples.size());
    MxArrayPtr values = createCell(1, samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
      setCell(timestamps.get(), k, toMatlabUint64(samples[k].timestamp));
      setCell(values.get(), k,
              samples[k].value.empty() ? detail::emptyOf(mxUINT64_CLASS) : bytesRow(samples[k].value));
    }
    return detail::chunkStruct(layout, {{"timestamp", std::move(timestamps)}, {"value", std::move(values)}});
  });
}

void MatlabVisitor::visit(qvData<std::string>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<std::string>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    if (layout.header == nullptr) {
      MxArrayPtr cell = createCell(1, samples.size());
      for (size_t k = 0; k < samples.size(); ++k) {
        setCell(cell.get(), k, samples[k].empty() ? detail::emptyOf(mxUINT8_CLASS) : bytesRow(samples[k]));
      }
      return cell;
    }
    if (samples.empty()) {
      return detail::emptyOf(mxUINT64_CLASS);
    }
    static constexpr RecordField<std::string> kFields[] = {
        {"value", [](const std::string& bytes) { return bytesRow(bytes); }},
    };
    return detail::chunkRecords(layout, 1, samples.size(), samples, kFields);
  });
}

void MatlabVisitor::visit(qvData<uint64_t>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<uint64_t>& chunk) {
    if (chunk.samples.empty()) {
      return detail::emptyOf(mxUINT64_CLASS);
    }
    return detail::rowOf(chunk.samples.data(), chunk.samples.size(), mxUINT64_CLASS);
  });
}

void MatlabVisitor::visit(qvData<CoreDemodSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreDemodSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr time = detail::timeStruct(chunk.continuousTime);
    // Empty or not, every field has the same class: a caller's code may not depend on the count.
    if (samples.empty()) {
      return detail::chunkStruct(layout, {{"timestamp", detail::emptyOf(mxUINT64_CLASS)},
                                          {"x", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"y", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"frequency", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"phase", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"bits", detail::emptyOf(mxUINT32_CLASS)},
                                          {"trigger", detail::emptyOf(mxUINT32_CLASS)},
                                          {"auxin0", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"auxin1", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"time", std::move(time)}});
    }
    // One pass over the samples fills all nine arrays: the records are read once.
    const Fill fill{layout.rows, layout.columns, true};
    const bool linear = fill.rows == 1 || fill.columns == 1;
    MxArrayPtr timestampArray = createUninitNumeric(fill.rows, fill.columns, mxUINT64_CLASS);
    MxArrayPtr xArray = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    MxArrayPtr yArray = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    MxArrayPtr frequencyArray = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    MxArrayPtr phaseArray = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    MxArrayPtr bitsArray = createUninitNumeric(fill.rows, fill.columns, mxUINT32_CLASS);
    MxArrayPtr triggerArray = createUninitNumeric(fill.rows, fill.columns, mxUINT32_CLASS);
    MxArrayPtr auxin0Array = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    MxArrayPtr auxin1Array = createUninitNumeric(fill.rows, fill.columns, mxDOUBLE_CLASS);
    auto* timestamp = dataOf<uint64_t>(timestampArray.get());
    auto* x = dataOf<double>(xArray.get());
    auto* y = dataOf<double>(yArray.get());
    auto* frequency = dataOf<double>(frequencyArray.get());
    auto* phase = dataOf<double>(phaseArray.get());
    auto* bits = dataOf<uint32_t>(bitsArray.get());
    auto* trigger = dataOf<uint32_t>(triggerArray.get());
    auto* auxin0 = dataOf<double>(auxin0Array.get());
    auto* auxin1 = dataOf<double>(auxin1Array.get());
    const size_t cells = fill.cells();
    const size_t n = std::min(samples.size(), cells);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = linear ? k : fill.index(k);
      const CoreDemodSample& v = samples[k];
      timestamp[i] = v.timestamp;
      x[i] = v.x;
      y[i] = v.y;
      frequency[i] = v.frequency;
      phase[i] = v.phase;
      bits[i] = v.bits;
      trigger[i] = v.trigger;
      auxin0[i] = v.auxin0;
      auxin1[i] = v.auxin1;
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (size_t k = n; k < cells; ++k) {
      const size_t i = fill.index(k);
      x[i] = y[i] = frequency[i] = phase[i] = auxin0[i] = auxin1[i] = kNaN;
      timestamp[i] = 0;
      bits[i] = trigger[i] = 0;
    }
    return detail::chunkStruct(layout, {{"timestamp", std::move(timestampArray)},
                                        {"x", std::move(xArray)},
                                        {"y", std::move(yArray)},
                                        {"frequency", std::move(frequencyArray)},
                                        {"phase", std::move(phaseArray)},
                                        {"bits", std::move(bitsArray)},
                                        {"trigger", std::move(triggerArray)},
                                        {"auxin0", std::move(auxin0Array)},
                                        {"auxin1", std::move(auxin1Array)},
                                        {"time", std::move(time)}});
  });
}

void MatlabVisitor::visit(qvData<CoreAuxInSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreAuxInSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    using S = CoreAuxInSample;
    const auto& samples = chunk.samples;
    return detail::chunkStruct(
        layout,
        {{"timestamp",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; })},
         {"ch0", detail::sampleDoubles(samples, fill, [](const S& v) { return v.ch0; })},
         {"ch1", detail::sampleDoubles(samples, fill, [](const S& v) { return v.ch1; })},
         {"time", detail::timeStruct(chunk.continuousTime)}});
  });
}

void MatlabVisitor::visit(qvData<CoreDioSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreDioSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    using S = CoreDioSample;
    const auto& samples = chunk.samples;
    return detail::chunkStruct(
        layout,
        {{"timestamp",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; })},
         {"bits", detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.bits; })},
         {"time", detail::timeStruct(chunk.continuousTime)}});
  });
}

void MatlabVisitor::visit(qvData<CoreImpedanceSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreImpedanceSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    if (samples.empty()) {
      return detail::chunkStruct(layout, {{"timestamp", detail::emptyOf(mxUINT64_CLASS)},
                                          {"z", detail::emptyOf(mxDOUBLE_CLASS, mxCOMPLEX)},
                                          {"frequency", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"phase", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"flags", detail::emptyOf(mxINT32_CLASS)},
                                          {"trigger", detail::emptyOf(mxINT32_CLASS)},
                                          {"param0", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"param1", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"drive", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"bias", detail::emptyOf(mxDOUBLE_CLASS)},
                                          {"time", detail::timeStruct(chunk.continuousTime)}});
    }
    const Fill fill = linearFill(layout);
    using S = CoreImpedanceSample;
    return detail::chunkStruct(
        layout,
        {{"timestamp",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; })},
         {"z", detail::sampleComplex(samples, fill, [](const S& v) { return std::complex<double>(v.realz, v.imagz); })},
         {"frequency", detail::sampleDoubles(samples, fill, [](const S& v) { return v.frequency; })},
         {"phase", detail::sampleDoubles(samples, fill, [](const S& v) { return v.phase; })},
         {"flags", detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.flags; })},
         {"trigger",
          detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.trigger; })},
         {"param0", detail::sampleDoubles(samples, fill, [](const S& v) { return v.param0; })},
         {"param1", detail::sampleDoubles(samples, fill, [](const S& v) { return v.param1; })},
         {"drive", detail::sampleDoubles(samples, fill, [](const S& v) { return v.drive; })},
         {"bias", detail::sampleDoubles(samples, fill, [](const S& v) { return v.bias; })},
         {"time", detail::timeStruct(chunk.continuousTime)}});
  });
}

void MatlabVisitor::visit(qvData<CoreCounterSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreCounterSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    if (samples.empty()) {
      return detail::chunkStruct(layout, {{"timestamp", detail::emptyOf(mxUINT64_CLASS)},
                                          {"counter", detail::emptyOf(mxINT32_CLASS)},
                                          {"trigger", detail::emptyOf(mxUINT32_CLASS)}});
    }
    const Fill fill = linearFill(layout);
    using S = CoreCounterSample;
    return detail::chunkStruct(
        layout,
        {{"timestamp",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; })},
         {"counter",
          detail::sampleArray<int32_t>(samples, fill, mxINT32_CLASS, [](const S& v) { return v.counter; })},
         {"trigger",
          detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.trigger; })}});
  });
}

void MatlabVisitor::visit(qvData<CoreTriggerSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreTriggerSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    if (samples.empty()) {
      return detail::chunkStruct(layout, {{"timestamp", detail::emptyOf(mxUINT64_CLASS)},
                                          {"sampletick", detail::emptyOf(mxINT64_CLASS)},
                                          {"trigger", detail::emptyOf(mxUINT32_CLASS)},
                                          {"missedtrigger", detail::emptyOf(mxUINT32_CLASS)},
                                          {"awgtrigger", detail::emptyOf(mxUINT32_CLASS)},
                                          {"dio", detail::emptyOf(mxUINT32_CLASS)},
                                          {"sequenceindex", detail::emptyOf(mxUINT32_CLASS)}});
    }
    const Fill fill = linearFill(layout);
    using S = CoreTriggerSample;
    const auto column32 = [&](uint32_t (*get)(const S&)) {
      return detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, get);
    };
    return detail::chunkStruct(
        layout,
        {{"timestamp",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; })},
         {"sampletick",
          detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.sampletick; })},
         {"trigger", column32([](const S& v) -> uint32_t { return v.trigger; })},
         {"missedtrigger", column32([](const S& v) -> uint32_t { return v.missedtrigger; })},
         {"awgtrigger", column32([](const S& v) -> uint32_t { return v.awgtrigger; })},
         {"dio", column32([](const S& v) -> uint32_t { return v.dio; })},
         {"sequenceindex", column32([](const S& v) -> uint32_t { return v.sequenceindex; })}});
  });
}

void MatlabVisitor::visit(qvData<CoreTreeChange>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreTreeChange>& chunk) {
    using C = CoreTreeChange;
    static constexpr RecordField<C> kFields[] = {
        {"action", [](const C& c) { return toMatlabUint32(c.action); }},
        {"name", [](const C& c) { return toMatlabString(c.name); }},
    };
    return detail::chunkRecords(layoutOf(chunk), 1, chunk.samples.size(), chunk.samples, kFields);
  });
}

void MatlabVisitor::visit(qvData<CoreAsyncReply>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreAsyncReply>& chunk) {
    using A = CoreAsyncReply;
    static constexpr RecordField<A> kFields[] = {
        {"timestamp", [](const A& a) { return toMatlabUint64(a.timestamp); }},
        {"sampletimestamp", [](const A& a) { return toMatlabUint64(a.sampletimestamp); }},
        {"command", [](const A& a) { return toMatlabUint64(a.command); }},
        {"resultcode", [](const A& a) { return toMatlabUint64(a.resultcode); }},
        {"tag", [](const A& a) { return toMatlabUint32(a.tag); }},
    };
    return detail::chunkRecords(layoutOf(chunk), 1, chunk.samples.size(), chunk.samples, kFields);
  });
}

}  // namespace quvane
