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
  MxArrayPtr result = createStruct(
      1, 1,
      {"systemtime", "createdtimestamp", "changedtimestamp", "flags", "moduleflags", "chunksizebytes", "name",
       "status", "groupindex", "color", "activerow", "triggernumber", "gridrows", "gridcols", "gridmode",
       "gridoperation", "griddirection", "gridrepetitions", "gridcoldelta", "gridcoloffset", "gridrowdelta",
       "gridrowoffset", "bandwidth", "center", "nenbw"});
  mxArray* s = result.get();
  std::string name = header.history_name;
  decodeNumericEntities(name);
  setField(s, 0, 0, toMatlabUint64(header.system_time));
  setField(s, 0, 1, toMatlabUint64(header.created_timestamp));
  setField(s, 0, 2, toMatlabUint64(header.changed_timestamp));
  setField(s, 0, 3, toMatlabUint32(header.flags));
  setField(s, 0, 4, toMatlabUint32(header.module_flags));
  setField(s, 0, 5, toMatlabUint64(header.chunk_size_bytes));
  setField(s, 0, 6, toMatlabString(name));
  setField(s, 0, 7, toMatlabUint32(header.history_status));
  setField(s, 0, 8, toMatlabUint32(header.history_group_ndex));
  setField(s, 0, 9, toMatlabUint32(header.history_color));
  setField(s, 0, 10, toMatlabUint32(header.history_active_row));
  setField(s, 0, 11, toMatlabUint64(header.sw_trigger_number));
  setField(s, 0, 12, toMatlabUint32(header.grid_rows));
  setField(s, 0, 13, toMatlabUint32(header.grid_columns));
  setField(s, 0, 14, toMatlabUint32(header.grid_mode));
  setField(s, 0, 15, toMatlabUint32(header.grid_operation));
  setField(s, 0, 16, toMatlabUint32(header.grid_direction));
  setField(s, 0, 17, toMatlabUint32(header.grid_repetitions));
  setField(s, 0, 18, toMatlabDouble(header.grid_col_delta));
  setField(s, 0, 19, toMatlabDouble(header.grid_col_offset));
  setField(s, 0, 20, toMatlabDouble(header.grid_row_delta));
  setField(s, 0, 21, toMatlabDouble(header.grid_row_offset));
  setField(s, 0, 22, toMatlabDouble(header.grid_bandwidth));
  setField(s, 0, 23, toMatlabDouble(header.grid_center));
  setField(s, 0, 24, toMatlabDouble(header.grid_nenbw));
  return result;
}

MxArrayPtr timeStruct(const ContinuousTime& record) {
  if (record.invalid_delta) {
    QV_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  MxArrayPtr result =
      createStruct(1, 1, {"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"});
  mxArray* s = result.get();
  setField(s, 0, 0, toMatlabUint64(record.trigger));
  setField(s, 0, 1, toMatlabLogical(record.data_loss));
  setField(s, 0, 2, toMatlabLogical(record.block_loss));
  setField(s, 0, 3, toMatlabLogical(record.rate_change));
  setField(s, 0, 4, toMatlabLogical(record.invalid_delta));
  setField(s, 0, 5, toMatlabUint64(record.min_delta));
  return result;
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

std::vector<const char*> ChunkStructLayout::fieldNames(std::initializer_list<const char*> own) const {
  std::vector<const char*> names;
  names.reserve(leadingCount() + own.size());
  if (header != nullptr) {
    names.push_back("header");
  }
  names.insert(names.end(), own.begin(), own.end());
  return names;
}

void ChunkStructLayout::setLeading(mxArray* structArray, size_t index) const {
  if (header != nullptr) {
    setField(structArray, index, 0, headerStruct(*header));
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

// A 1 x 1 struct [leading, own fields...]; the caller sets the own fields from `first`.
MxArrayPtr chunkStruct(const ChunkStructLayout& layout, std::initializer_list<const char*> own) {
  MxArrayPtr result = createStruct(1, 1, layout.fieldNames(own));
  layout.setLeading(result.get(), 0);
  return result;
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
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "value"});
    const size_t first = layout.leadingCount();
    setField(result.get(), 0, first,
             detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const Sample& s) { return s.timestamp; }));
    setField(result.get(), 0, first + 1, valueColumn(samples, fill));
    return result;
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
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "value"});
    const size_t first = layout.leadingCount();
    setField(result.get(), 0, first,
             detail::sampleArray<uint64_t>(chunk.samples, fill, mxUINT64_CLASS,
                                           [](const CoreComplex& s) { return s.timestamp; }));
    setField(result.get(), 0, first + 1,
             detail::sampleComplex(chunk.samples, fill, [](const CoreComplex& s) { return s.value; }));
    return result;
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
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "value"});
    const size_t first = layout.leadingCount();
    setField(result.get(), 0, first, std::move(timestamps));
    setField(result.get(), 0, first + 1, std::move(values));
    return result;
  });
}

void MatlabVisitor::visit(qvData<std::string>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<std::string>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    if (layout.leadingCount() == 0) {
      MxArrayPtr cell = createCell(1, samples.size());
      for (size_t k = 0; k < samples.size(); ++k) {
        setCell(cell.get(), k, samples[k].empty() ? detail::emptyOf(mxUINT8_CLASS) : bytesRow(samples[k]));
      }
      return cell;
    }
    if (samples.empty()) {
      return detail::emptyOf(mxUINT64_CLASS);
    }
    MxArrayPtr result = createStruct(1, samples.size(), layout.fieldNames({"value"}));
    for (size_t k = 0; k < samples.size(); ++k) {
      layout.setLeading(result.get(), k);
      setField(result.get(), k, layout.leadingCount(), bytesRow(samples[k]));
    }
    return result;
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
    MxArrayPtr result = chunkStruct(
        layout, {"timestamp", "x", "y", "frequency", "phase", "bits", "trigger", "auxin0", "auxin1", "time"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    // Empty or not, every field has the same class: a caller's code may not depend on the count.
    const mxClassID classes[] = {mxUINT64_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                 mxUINT32_CLASS, mxUINT32_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS};
    if (samples.empty()) {
      for (size_t f = 0; f < 9; ++f) {
        setField(s, 0, first + f, detail::emptyOf(classes[f]));
      }
    } else {
      // One pass over the samples fills all nine arrays: the records are read once.
      const Fill fill{layout.rows, layout.columns, true};
      const bool linear = fill.rows == 1 || fill.columns == 1;
      MxArrayPtr arrays[9];
      for (size_t f = 0; f < 9; ++f) {
        arrays[f] = createUninitNumeric(fill.rows, fill.columns, classes[f]);
      }
      auto* timestamp = dataOf<uint64_t>(arrays[0].get());
      auto* x = dataOf<double>(arrays[1].get());
      auto* y = dataOf<double>(arrays[2].get());
      auto* frequency = dataOf<double>(arrays[3].get());
      auto* phase = dataOf<double>(arrays[4].get());
      auto* bits = dataOf<uint32_t>(arrays[5].get());
      auto* trigger = dataOf<uint32_t>(arrays[6].get());
      auto* auxin0 = dataOf<double>(arrays[7].get());
      auto* auxin1 = dataOf<double>(arrays[8].get());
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
      for (size_t f = 0; f < 9; ++f) {
        setField(s, 0, first + f, std::move(arrays[f]));
      }
    }
    setField(s, 0, first + 9, detail::timeStruct(chunk.continuousTime));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreAuxInSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreAuxInSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    using S = CoreAuxInSample;
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "ch0", "ch1", "time"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    setField(s, 0, first, detail::sampleArray<uint64_t>(chunk.samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }));
    setField(s, 0, first + 1, detail::sampleDoubles(chunk.samples, fill, [](const S& v) { return v.ch0; }));
    setField(s, 0, first + 2, detail::sampleDoubles(chunk.samples, fill, [](const S& v) { return v.ch1; }));
    setField(s, 0, first + 3, detail::timeStruct(chunk.continuousTime));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreDioSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreDioSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const Fill fill = linearFill(layout);
    using S = CoreDioSample;
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "bits", "time"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    setField(s, 0, first, detail::sampleArray<uint64_t>(chunk.samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }));
    setField(s, 0, first + 1, detail::sampleArray<uint32_t>(chunk.samples, fill, mxUINT32_CLASS, [](const S& v) { return v.bits; }));
    setField(s, 0, first + 2, detail::timeStruct(chunk.continuousTime));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreImpedanceSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreImpedanceSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "z", "frequency", "phase", "flags", "trigger", "param0",
                                             "param1", "drive", "bias", "time"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    if (samples.empty()) {
      setField(s, 0, first, detail::emptyOf(mxUINT64_CLASS));
      setField(s, 0, first + 1, detail::emptyOf(mxDOUBLE_CLASS, mxCOMPLEX));
      const mxClassID classes[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxINT32_CLASS,  mxINT32_CLASS,
                                   mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS};
      for (size_t f = 0; f < 8; ++f) {
        setField(s, 0, first + 2 + f, detail::emptyOf(classes[f]));
      }
    } else {
      const Fill fill = linearFill(layout);
      using S = CoreImpedanceSample;
      setField(s, 0, first, detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }));
      setField(s, 0, first + 1, detail::sampleComplex(samples, fill, [](const S& v) {
                 return std::complex<double>(v.realz, v.imagz);
               }));
      setField(s, 0, first + 2, detail::sampleDoubles(samples, fill, [](const S& v) { return v.frequency; }));
      setField(s, 0, first + 3, detail::sampleDoubles(samples, fill, [](const S& v) { return v.phase; }));
      setField(s, 0, first + 4, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.flags; }));
      setField(s, 0, first + 5, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.trigger; }));
      setField(s, 0, first + 6, detail::sampleDoubles(samples, fill, [](const S& v) { return v.param0; }));
      setField(s, 0, first + 7, detail::sampleDoubles(samples, fill, [](const S& v) { return v.param1; }));
      setField(s, 0, first + 8, detail::sampleDoubles(samples, fill, [](const S& v) { return v.drive; }));
      setField(s, 0, first + 9, detail::sampleDoubles(samples, fill, [](const S& v) { return v.bias; }));
    }
    setField(s, 0, first + 10, detail::timeStruct(chunk.continuousTime));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreCounterSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreCounterSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr result = chunkStruct(layout, {"timestamp", "counter", "trigger"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    if (samples.empty()) {
      setField(s, 0, first, detail::emptyOf(mxUINT64_CLASS));
      setField(s, 0, first + 1, detail::emptyOf(mxINT32_CLASS));
      setField(s, 0, first + 2, detail::emptyOf(mxUINT32_CLASS));
      return result;
    }
    const Fill fill = linearFill(layout);
    using S = CoreCounterSample;
    setField(s, 0, first, detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }));
    setField(s, 0, first + 1, detail::sampleArray<int32_t>(samples, fill, mxINT32_CLASS, [](const S& v) { return v.counter; }));
    setField(s, 0, first + 2, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.trigger; }));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreTriggerSample>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreTriggerSample>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr result = chunkStruct(
        layout, {"timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio", "sequenceindex"});
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    if (samples.empty()) {
      setField(s, 0, first, detail::emptyOf(mxUINT64_CLASS));
      setField(s, 0, first + 1, detail::emptyOf(mxINT64_CLASS));
      for (size_t f = 2; f < 7; ++f) {
        setField(s, 0, first + f, detail::emptyOf(mxUINT32_CLASS));
      }
      return result;
    }
    const Fill fill = linearFill(layout);
    using S = CoreTriggerSample;
    setField(s, 0, first, detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }));
    setField(s, 0, first + 1, detail::sampleArray<uint64_t>(samples, fill, mxUINT64_CLASS, [](const S& v) { return v.sampletick; }));
    setField(s, 0, first + 2, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.trigger; }));
    setField(s, 0, first + 3, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.missedtrigger; }));
    setField(s, 0, first + 4, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.awgtrigger; }));
    setField(s, 0, first + 5, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.dio; }));
    setField(s, 0, first + 6, detail::sampleArray<uint32_t>(samples, fill, mxUINT32_CLASS, [](const S& v) { return v.sequenceindex; }));
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreTreeChange>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreTreeChange>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr result = createStruct(1, samples.size(), layout.fieldNames({"action", "name"}));
    const size_t first = layout.leadingCount();
    for (size_t k = 0; k < samples.size(); ++k) {
      layout.setLeading(result.get(), k);
      setField(result.get(), k, first, toMatlabUint32(samples[k].action));
      setField(result.get(), k, first + 1, toMatlabString(samples[k].name));
    }
    return result;
  });
}

void MatlabVisitor::visit(qvData<CoreAsyncReply>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreAsyncReply>& chunk) {
    const ChunkStructLayout layout = layoutOf(chunk);
    const auto& samples = chunk.samples;
    MxArrayPtr result = createStruct(
        1, samples.size(), layout.fieldNames({"timestamp", "sampletimestamp", "command", "resultcode", "tag"}));
    const size_t first = layout.leadingCount();
    for (size_t k = 0; k < samples.size(); ++k) {
      const CoreAsyncReply& reply = samples[k];
      layout.setLeading(result.get(), k);
      setField(result.get(), k, first, toMatlabUint64(reply.timestamp));
      setField(result.get(), k, first + 1, toMatlabUint64(reply.sampletimestamp));
      setField(result.get(), k, first + 2, toMatlabUint64(reply.command));
      setField(result.get(), k, first + 3, toMatlabUint64(reply.resultcode));
      setField(result.get(), k, first + 4, toMatlabUint32(reply.tag));
    }
    return result;
  });
}

}  // namespace quvane
