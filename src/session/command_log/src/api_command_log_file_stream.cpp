#include "quvane/command_log/api_command_log_file_stream.hpp"

#include <fstream>

#include "quvane/command_log/api_command_log_writer.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {

struct ApiCommandLogFileStream::Impl {
  std::ofstream file;
  ApiCommandLogWriter writer{file};
};

ApiCommandLogFileStream::ApiCommandLogFileStream() : impl_(std::make_unique<Impl>()) {}

ApiCommandLogFileStream::~ApiCommandLogFileStream() = default;

void ApiCommandLogFileStream::enableLogging(uint32_t mask, const std::string& fileName) {
  if (!impl_->file.is_open()) {
    impl_->file.clear();
    impl_->file.open(fileName, std::ios::out | std::ios::trunc);
    if (!impl_->file.is_open()) {
      QV_THROW(QVException("Cannot open log file."));
    }
    impl_->file.clear();
  }
  impl_->writer.setMask(mask);
}

void ApiCommandLogFileStream::disableLogging() {
  if (impl_->file.is_open()) {
    impl_->file.flush();
    impl_->file.close();
  }
  // The next line fails on the closed file and turns the stream bad, which stops the rest.
  impl_->writer.setMask(allApiCommands);
}

void ApiCommandLogFileStream::setFormat(int32_t format) { impl_->writer.setFormat(format); }

void ApiCommandLogFileStream::record(const ApiCommandInfo& entry) { entry.writeTo(impl_->writer); }

ApiCommandLogWriter& ApiCommandLogFileStream::writer() noexcept { return impl_->writer; }

}  // namespace quvane
