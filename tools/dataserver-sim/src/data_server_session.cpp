#include <cstring>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "data_server_session.hpp"
#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/qv_event.h"

// One connection of the simulated data server: frames in, replies and poll data out, and the
// faults that bend them.

namespace quvane::sim::detail {

void Session::start() {
  ++server_.open;
  server_.notify();
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  std::string hello = server_.options.helloOverride;
  if (hello.empty()) {
    binmsg::ServerHello announced;
    announced.version = server_.options.version;
    announced.brixo = server_.options.brixo;
    hello = binmsg::makeHelloBlock(announced);
  }
  sendFrame(std::vector<uint8_t>(hello.begin(), hello.end()));
  readHeader();
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  --server_.open;
  server_.notify();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  delayTimer_.cancel();
  streamTimer_.cancel();
  server_.sessions.erase(shared_from_this());
}

void Session::closeAfterWrite() {
  closeAfterWrite_ = true;
  if (!writing_) close();
}

void Session::loseSamples(uint32_t count) {
  for (auto& [path, stream] : streams_) stream.lose += count;
}

void Session::settingChanged(const std::string& path) {
  if (settingSubscriptions_.count(path) != 0) {
    for (const EncodedEvent& event : server_.tree.currentValues(path)) sendPollData(event);
  }
}

void Session::releaseReplies() {
  for (auto& frame : std::exchange(held_, {})) sendFrame(std::move(frame));
}

void Session::resumeStreams() { startStreaming(); }

void Session::flood() {
  // A large send buffer lets the kernel keep the client supplied while this thread waits its turn.
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::send_buffer_size(kFloodSendBuffer), ignored);
  if (!writing_) writeFlood();
}

void Session::readHeader() {
  if (closed_) return;
  asio::async_read(socket_, asio::buffer(header_),
                   [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                     if (error) {
                       self->close();
                       return;
                     }
                     self->onHeader();
                   });
}

void Session::onHeader() {
  std::memcpy(&frameCode_, header_.data(), 2);
  std::memcpy(&frameReference_, header_.data() + 2, 2);
  uint32_t length;
  std::memcpy(&length, header_.data() + 4, 4);
  if (length > binmsg::kMaxFramePayload) {
    QV_LOG(warning) << "Simulated data server: closing connection " << number_ << " after a frame of " << length
                    << " bytes.";
    close();
    return;
  }
  payload_.resize(length);
  asio::async_read(socket_, asio::buffer(payload_),
                   [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                     if (error) {
                       self->close();
                       return;
                     }
                     self->onPayload();
                   });
}

void Session::onPayload() {
  const int64_t delay = server_.replyDelayMs.load();
  if (delay <= 0) {
    dispatch();
    return;
  }
  delayTimer_.expires_after(std::chrono::milliseconds(delay));
  delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->dispatch();
  });
}

void Session::dispatch() {
  if (closed_) return;
  handle(frameCode_, frameReference_, payload_);
  readHeader();
}

void Session::recordRequest(uint16_t requestCode, uint16_t reference, std::string argument, int mode,
                   std::string value) {
  server_.record(RecordedRequest{number_, requestCode, reference, std::move(argument), mode, std::move(value)});
}

void Session::handle(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
  if (server_.dropNext) {
    server_.dropNext = false;
    recordRequest(requestCode, reference, {});
    close();
    return;
  }
  try {
    if (!connected_ && requestCode != binmsg::code(MessageCode::connect)) {
      recordRequest(requestCode, reference, {});
      sendError(reference, QV_ERROR_CONNECTION, "CONNECT expected before any other request.");
      closeAfterWrite();
      return;
    }
    handleRequest(requestCode, reference, payload);
  } catch (const SimError& error) {
    sendError(reference, error.code, error.text);
  } catch (const binmsg::MalformedMessageException& error) {
    sendError(reference, QV_ERROR_COMMAND, error.detail());
  } catch (const std::exception& error) {
    sendError(reference, QV_ERROR_SERVER_INTERNAL, error.what());
  }
}

void Session::sendAsyncReply(const std::string& path, uint16_t requestCode, uint32_t result, uint32_t tag) {
  QVAsyncReply record{server_.tree.now(server_.tree.serverDevice()), 0, requestCode,
                      static_cast<uint16_t>(result & 0xFFFF), tag};
  EncodedEvent event;
  event.valueType = QV_VALUE_TYPE_ASYNC_REPLY;
  event.count = 1;
  event.path = toLower(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  event.data.assign(bytes, bytes + sizeof record);
  sendPollData(event);
}

FrameBuilder Session::replyTo(MessageCode message, uint16_t reference) {
  return FrameBuilder(binmsg::replyCode(message), reference);
}

void Session::sendError(uint16_t reference, uint32_t resultCode, const std::string& text) {
  FrameBuilder frame(MessageCode::error, reference);
  frame.u32(resultCode).str(text);
  respond(std::move(frame).finish());
}

// Replies and ERROR replies, kept back while the server holds them.
void Session::respond(std::vector<uint8_t>&& frame) {
  if (server_.holdReplies) {
    held_.push_back(std::move(frame));
    return;
  }
  sendFrame(std::move(frame));
}

void Session::sendReply(FrameBuilder&& reply) {
  std::vector<uint8_t> frame = std::move(reply).finish();
  uint32_t length;
  std::memcpy(&length, frame.data() + 4, 4);
  const MalformedKind kind =
      length > 0 ? server_.take({MalformedKind::truncatedReply, MalformedKind::wrongReplyCode,
                                 MalformedKind::oversizedFrame})
                 : server_.take({MalformedKind::wrongReplyCode, MalformedKind::oversizedFrame});
  if (kind == MalformedKind::truncatedReply) {
    frame.pop_back();
    --length;
    std::memcpy(frame.data() + 4, &length, 4);
  } else if (kind == MalformedKind::wrongReplyCode) {
    uint16_t replyCode;
    std::memcpy(&replyCode, frame.data(), 2);
    replyCode = static_cast<uint16_t>(replyCode + 2);
    std::memcpy(frame.data(), &replyCode, 2);
  } else if (kind == MalformedKind::oversizedFrame) {
    const uint32_t huge = 0xFFFFFFFFu;
    frame.resize(binmsg::kFrameHeaderSize);
    std::memcpy(frame.data() + 4, &huge, 4);
    respond(std::move(frame));
    closeAfterWrite();
    return;
  }
  respond(std::move(frame));
}

void Session::sendPollData(const EncodedEvent& event) {
  sendPollData(event.valueType, event.count, event.path, event.data);
}

void Session::sendPollData(uint32_t valueType, uint32_t count, const std::string& path, std::span<const uint8_t> data) {
  const MalformedKind kind =
      server_.take({MalformedKind::badRecordCount, MalformedKind::unknownValueType, MalformedKind::pathTooLong,
                    MalformedKind::damagedPath, MalformedKind::repeatedFrame});
  FrameBuilder frame(MessageCode::pollData, 0);
  const std::string sentPath = kind == MalformedKind::pathTooLong   ? std::string(300, 'x')
                               : kind == MalformedKind::damagedPath ? damagedPath(path)
                                                                    : path;
  binmsg::writeEvent(frame, kind == MalformedKind::unknownValueType ? 9999 : valueType,
                     kind == MalformedKind::badRecordCount ? count + 1 : count, sentPath, data);
  std::vector<uint8_t> bytes = std::move(frame).finish();
  if (kind == MalformedKind::repeatedFrame) sendFrame(std::vector<uint8_t>(bytes));
  sendFrame(std::move(bytes));
}

void Session::sendFrame(std::vector<uint8_t>&& frame) {
  if (closed_) return;
  queuedBytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (!writing_) doWrite();
}

void Session::doWrite() {
  writing_ = true;
  asio::async_write(socket_, asio::buffer(queue_.front()),
                    [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                      self->onWritten(error);
                    });
}

void Session::onWritten(const boost::system::error_code& error) {
  writing_ = false;
  if (error || closed_) {
    close();
    return;
  }
  const std::vector<uint8_t>& written = queue_.front();
  if (written.size() >= 2 && written[0] == binmsg::code(MessageCode::pollData) && written[1] == 0) {
    server_.pollDataBytes += written.size();
    server_.notify();
  }
  queuedBytes_ -= written.size();
  queue_.pop_front();
  if (!queue_.empty()) {
    doWrite();
    return;
  }
  if (closeAfterWrite_) {
    close();
    return;
  }
  if (server_.flooding) {
    writeFlood();
    return;
  }
  if (server_.options.unpaced) generateUnpaced();
}

// Frames cheap to send and costly to take one by one, so that no client keeps up with them: one
// block, built once, goes out again and again (its timestamps repeat from block to block).
void Session::writeFlood() {
  if (floodBlock_.empty()) {
    const QVDoubleData record{0, 1.0};
    FrameBuilder frame(MessageCode::pollData, 0);
    binmsg::writeEvent(frame, QV_VALUE_TYPE_DOUBLE_DATA_TS, 1, "/qv/sim/flood",
                       {reinterpret_cast<const uint8_t*>(&record), sizeof record});
    const std::vector<uint8_t> single = std::move(frame).finish();
    // The record ends the frame; its timestamp leads it.
    const std::size_t timestampAt = single.size() - sizeof(QVDoubleData);
    floodBlock_.resize(single.size() * kFloodFrames);
    for (uint64_t i = 0; i < kFloodFrames; ++i) {
      uint8_t* at = floodBlock_.data() + i * single.size();
      std::memcpy(at, single.data(), single.size());
      const uint64_t timestamp = i + 1;
      std::memcpy(at + timestampAt, &timestamp, sizeof timestamp);
    }
  }
  sendFrame(std::vector<uint8_t>(floodBlock_));
}

}  // namespace quvane::sim::detail
