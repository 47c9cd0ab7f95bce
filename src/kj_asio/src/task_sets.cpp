#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"

namespace quvane::kj_asio {

namespace {
[[noreturn]] void rethrowFromLoop(kj::Exception&& exception, const char* owner) {
  QV_LOG(error) << "A task of a " << owner << " failed: " << exception.getDescription().cStr();
  kj::throwFatalException(kj::mv(exception));
}
}  // namespace

void LoggingTaskSet::LoggingErrorHandler::taskFailed(kj::Exception&& exception) {
  rethrowFromLoop(kj::mv(exception), "logging task set");
}

LoggingTaskSet::LoggingTaskSet() : tasks_(errorHandler_) {}

void LoggingTaskSet::fireAndForget(Hopefully<void> task, std::string description) {
  tasks_->add(task.catch_([description = std::move(description)](const QVException& exception) {
    QV_LOG(trace) << "An exception occurred when executing " << description << ": "
                  << formatExceptionDiagnostics(exception);
  }));
}

void GarbageCollector::ErrorHandler::taskFailed(kj::Exception&& exception) {
  rethrowFromLoop(kj::mv(exception), "garbage collector");
}

GarbageCollector::GarbageCollector() : tasks_(errorHandler_) {}

}  // namespace quvane::kj_asio
