#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"

#include <memory>

namespace quvane::kj_asio {

namespace {
// Thrown from the loop, the failure of one task would end the loop and with it every connection
// of its thread: nobody waits for these tasks, so the log is where it goes.
void logTaskFailure(const kj::Exception& exception, const char* owner) noexcept {
  try {
    QV_LOG(error) << "A task of a " << owner << " failed: " << exception.getDescription().cStr();
  } catch (...) {
  }
}
}  // namespace

void LoggingTaskSet::LoggingErrorHandler::taskFailed(kj::Exception&& exception) {
  logTaskFailure(exception, "logging task set");
}

LoggingTaskSet::LoggingTaskSet() : tasks_(errorHandler_) {}

void LoggingTaskSet::fireAndForget(Hopefully<void> task, std::string description) {
  auto shared = std::make_shared<const std::string>(std::move(description));
  tasks_->add(task.catch_([shared](const QVException& exception) {
                    QV_LOG(trace) << "An exception occurred when executing " << *shared << ": "
                                  << formatExceptionDiagnostics(exception);
                  })
                  // Nobody waits for the task, so a broken promise (a connection that went away
                  // under an unsubscribe) has nowhere to go but the log; thrown from the loop it
                  // would end the connection's thread.
                  .catch_([shared](kj::Exception&& exception) {
                    QV_LOG(warning) << "An exception occurred when executing " << *shared << ": "
                                    << exception.getDescription().cStr();
                  }));
}

void GarbageCollector::ErrorHandler::taskFailed(kj::Exception&& exception) {
  logTaskFailure(exception, "garbage collector");
}

GarbageCollector::GarbageCollector() : tasks_(errorHandler_) {}

}  // namespace quvane::kj_asio
