#include "capnp_server_state.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/qv_event.h"

// The simulated data server's Cap'n Proto values and streams: one value as a reply carries it,
// batches of records sent unpaced, and streams paced by device time.

namespace quvane::sim {
namespace {

using quvane_capnp::StreamingHandle;
using capnp_sim::BatchSender;

}  // namespace

void CapnpServerSim::Impl::fillValue(quvane_capnp::AnnotatedValue::Builder annotated, const std::string& path,
                                     uint64_t timestamp, bool streamed) {
  auto metadata = annotated.initMetadata();
  metadata.setPath(takeFault(CapnpValueFault::pathTooLong)                ? path + "/" + std::string(256, 'x')
                   : streamed && takeFault(CapnpValueFault::damagedPath) ? damagedPath(path)
                                                                          : path);
  metadata.setTimestamp(timestamp);
  const Node& node = tree.at(path);
  if (takeFault(CapnpValueFault::shortDataSection)) {
    // One data word: the number, without the discriminant after it.
    const int64_t number = node.kind == NodeKind::integerValue ? tree.getInteger(path) : 0;
    auto value = capnp::AnyStruct::Builder(kj::mv(annotated)).getPointerSection()[1].initAsAnyStruct(1, 0);
    std::memcpy(value.getDataSection().begin(), &number, sizeof number);
    return;
  }
  auto value = annotated.initValue();
  if (takeFault(CapnpValueFault::unknownElementType)) {
    auto vector = value.initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setElementType(9);
    vector.initData(8);
    return;
  }
  switch (node.kind) {
    case NodeKind::doubleValue:
      // Through the tree, like the binary side, so that an ELF progress node rises per read here too.
      value.setDouble(tree.getDouble(path));
      break;
    case NodeKind::integerValue:
      value.setInt64(tree.getInteger(path));
      break;
    case NodeKind::complexValue: {
      auto complex = value.initComplex();
      complex.setReal(node.complex.real());
      complex.setImag(node.complex.imag());
      break;
    }
    case NodeKind::stringValue:
    case NodeKind::bytesValue:
      value.setString(capnp::Text::Reader(node.text.data(), node.text.size()));
      break;
    case NodeKind::vectorValue: {
      auto vector = value.initVectorData();
      vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
      vector.setElementType(node.elementType);
      vector.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(node.text.data()), node.text.size()));
      break;
    }
    default: {  // samples and waves: their records as bytes, under their own value type
      EncodedEvent event = tree.currentValue(path);
      const auto info = tree.streamInfo(path);
      if (streamed && info && info->recordSize != 0) {
        event.data.clear();
        uint32_t sequence = 0;
        tree.appendRecords(path, timestamp, sampleStep(path), 1, sequence, event.data);
      }
      auto vector = value.initVectorData();
      vector.setValueType(static_cast<uint16_t>(event.valueType));
      if (info) {
        vector.setElementType(info->elementType);
        vector.setExtraHeader(info->extraHeader);
      }
      vector.setData(kj::arrayPtr(event.data.data(), event.data.size()));
      break;
    }
  }
  if (takeFault(CapnpValueFault::unknownValueAlternative)) {
    const uint16_t tag = 5;
    std::memcpy(capnp::AnyStruct::Builder(kj::mv(value)).getDataSection().begin() + 8, &tag, sizeof tag);
  }
}

uint64_t CapnpServerSim::Impl::sampleStep(const std::string& path) const {
  const auto info = tree.streamInfo(path);
  return info && info->recordSize != 0 && info->step != 0 ? info->step : 1;
}

kj::Promise<std::size_t> CapnpServerSim::Impl::sendBatches(uint64_t connection, uint64_t subscription,
                                                          BatchSender sender, std::string path, uint64_t timestamp,
                                                          uint32_t remaining, uint32_t perBatch) {
  if (remaining == 0 || !subscriptionAlive(connection, subscription)) {
    return std::size_t{0};
  }
  const uint64_t step = sampleStep(path);
  timestamp += takeLoss(subscription) * step;
  const uint32_t count = std::min(remaining, perBatch);
  auto request = sender.batch();
  auto values = request.initValues(count);
  for (uint32_t i = 0; i < count; ++i) fillValue(values[i], path, timestamp + i * step, true);
  return request.send().then(
      [this, connection, subscription, sender = kj::mv(sender), path, timestamp, remaining, perBatch, count,
       step](auto&&) mutable {
        // A repeated batch: the same records once more.
        const bool again = takeFault(CapnpValueFault::repeatedBatch);
        return sendBatches(connection, subscription, kj::mv(sender), path, again ? timestamp : timestamp + count * step,
                           again ? remaining : remaining - count, perBatch)
            .then([](std::size_t taken) { return taken + 1; });
      },
      [this, connection, subscription](kj::Exception&& refusal) -> std::size_t {
        {
          std::lock_guard lock(logMutex);
          refusals.emplace_back(refusal.getDescription().cStr());
        }
        dropSubscription(connection, subscription);  // a server ends the stream that was refused
        return 0;
      });
}

kj::Promise<void> CapnpServerSim::Impl::streamUnpaced(uint64_t connection, uint64_t subscription,
                                                      StreamingHandle::Client handle, std::string path,
                                                      uint64_t next) {
  if (!subscriptionAlive(connection, subscription)) {
    return kj::READY_NOW;
  }
  const auto info = tree.streamInfo(path);
  const uint64_t step = info && info->step != 0 ? info->step : 1;
  if (next == 0) next = info ? (tree.now(*info->device) / step + 1) * step : 1;
  next += takeLoss(subscription) * step;
  std::vector<uint8_t> records;
  uint32_t sequence = 0;
  tree.appendRecords(path, next, step, options.unpacedRecordsPerValue, sequence, records);
  auto request = handle.sendValuesRequest();
  auto value = request.initValues(1)[0];
  auto metadata = value.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(next);
  auto vector = value.initValue().initVectorData();
  vector.setValueType(static_cast<uint16_t>(info ? info->valueType : 0));
  if (info) {
    vector.setElementType(info->elementType);
    vector.setExtraHeader(info->extraHeader);
  }
  vector.setData(kj::arrayPtr(records.data(), records.size()));
  next += step * options.unpacedRecordsPerValue;
  // Flow-controlled: the send resolves once the client has room, so the client sets the pace. A
  // plain chain of continuations stays flat however long the stream runs; the caller catches.
  return request.send().then([this, connection, subscription, handle = kj::mv(handle), path, next]() mutable {
    return streamUnpaced(connection, subscription, kj::mv(handle), path, next);
  });
}

kj::Promise<void> CapnpServerSim::Impl::streamPaced(uint64_t connection, uint64_t subscription,
                                                    StreamingHandle::Client handle, std::string path,
                                                    PacedStream stream) {
  // The binary side's period, so that both sides stream alike.
  return timer->afterDelay(10 * kj::MILLISECONDS)
      .then([this, connection, subscription, handle = kj::mv(handle), path = kj::mv(path),
             stream]() mutable -> kj::Promise<void> {
        if (!subscriptionAlive(connection, subscription)) return kj::READY_NOW;
        const auto info = tree.streamInfo(path);
        if (!info || info->step == 0) {  // not streaming now (a disabled demodulator)
          return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), {});
        }
        const uint64_t now = tree.now(*info->device);
        if (stream.next == 0 || stream.step != info->step) {
          stream.step = info->step;
          stream.next = (now / stream.step + 1) * stream.step;
        }
        stream.next += takeLoss(subscription) * stream.step;
        if (now < stream.next) return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), stream);
        const uint64_t due = (now - stream.next) / stream.step + 1;
        // Whole waves go one per value; records of a due span go in one value.
        const uint64_t values = info->recordSize == 0 ? due : 1;
        const auto perValue = static_cast<uint32_t>(info->recordSize == 0 ? 1 : due);
        auto request = handle.sendValuesRequest();
        auto list = request.initValues(static_cast<unsigned>(values));
        std::vector<uint8_t> records;
        const bool damaged = takeFault(CapnpValueFault::damagedPath);
        const uint64_t first = stream.next;
        for (unsigned i = 0; i < values; ++i) {
          records.clear();
          tree.appendRecords(path, stream.next, stream.step, perValue, stream.sequence, records);
          auto metadata = list[i].initMetadata();
          metadata.setPath(damaged ? damagedPath(path) : path);
          metadata.setTimestamp(stream.next);
          auto vector = list[i].initValue().initVectorData();
          vector.setValueType(static_cast<uint16_t>(info->valueType));
          vector.setElementType(info->elementType);
          vector.setExtraHeader(info->extraHeader);
          vector.setData(kj::arrayPtr(records.data(), records.size()));
          stream.next += perValue * stream.step;
        }
        // The next batch starts where this one did: its first records come again.
        if (takeFault(CapnpValueFault::repeatedBatch)) stream.next = first;
        auto sent = request.send();
        return sent.then([this, connection, subscription, handle = kj::mv(handle), path = kj::mv(path),
                          stream]() mutable {
          return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), stream);
        });
      });
}

}  // namespace quvane::sim
