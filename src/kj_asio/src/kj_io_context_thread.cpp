#include "quvane/kj_asio/kj_io_context_thread.hpp"

#include <optional>
#include <utility>

#include <kj/async-io.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::kj_asio {

struct KjIoContextThread::LoopFailure {
  mutable std::mutex mutex;
  std::optional<kj::Exception> failure;
  std::exception_ptr reported;

  void set(const kj::Exception& exception, std::exception_ptr qvException) {
    std::lock_guard lock(mutex);
    failure.emplace(exception);
    reported = std::move(qvException);
  }
  std::exception_ptr reportedException() const {
    std::lock_guard lock(mutex);
    return reported;
  }
  std::optional<kj::Exception> kjFailure() const {
    std::lock_guard lock(mutex);
    return failure ? std::optional<kj::Exception>(kj::Exception(*failure)) : std::nullopt;
  }
};

namespace {

std::exception_ptr qvExceptionFrom(const kj::Exception& exception) {
  try {
    QV_THROW(QVException(exception.getDescription().cStr()));
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// --- ExecutionContext ---

KjIoContextThread::ExecutionContext::ExecutionContext(KjIoContextThread& thread)
    : context_(ThreadLocalExecutionContext::getOrCreate()), promise_(nullptr) {
  kj::Promise<AnyMovable> launched =
      kj::evalNow([&thread, this]() { return thread.launchProcess(*this); })
          .then(
              [&thread, this](AnyMovable&& process) {
                thread.publish(*this);
                return kj::mv(process);
              },
              [&thread](kj::Exception&& exception) -> AnyMovable {
                thread.storeLaunchFailure(exception);
                kj::throwFatalException(kj::mv(exception));
              })
          .eagerlyEvaluate(nullptr);
  if (!thread.propagateLaunchFailure_) {
    launched = launched.catch_([](kj::Exception&& exception) {
      QV_LOG(debug) << "Process launch failed. Exception won't be propagated in this thread. Failure description: "
                    << exception.getDescription().cStr();
      return AnyMovable();
    });
  }
  *promise_ = launched.then([&thread](AnyMovable&& process) {
    return thread.stopSignal_.get().ignoreResult().attach(kj::mv(process));
  });
}

kj::Network& KjIoContextThread::ExecutionContext::network() { return (*context_)->network(); }
kj::Timer& KjIoContextThread::ExecutionContext::timer() { return (*context_)->timer(); }

void KjIoContextThread::ExecutionContext::wait() {
  kj::WaitScope& scope = (*context_)->waitScope();
  // KJ looks for I/O and for work from other threads only once its queue runs dry. A stream that
  // always has bytes waiting never lets it run dry, and a caller's poll or get would wait behind
  // the whole stream: the loop looks every few events instead.
  scope.setBusyPollInterval(kBusyPollInterval);
  promise_->wait(scope);
}

// --- KjIoContextThread ---

KjIoContextThread::KjIoContextThread(std::string name, threading::ExceptionHandler& exceptionHandler,
                                     bool propagateLaunchFailure)
    : Runnable(std::move(name), exceptionHandler, joinTimeout),
      propagateLaunchFailure_(propagateLaunchFailure),
      contextFulfiller_(std::make_shared<threading::StdFulfiller<ContextInterface>>()),
      loopFailure_(std::make_shared<LoopFailure>()) {
  contextFuture_ = contextFulfiller_->getFuture().share();
}

KjIoContextThread::~KjIoContextThread() = default;

void KjIoContextThread::stop() {
  Runnable::stop();
  setStopSignal();
}

void KjIoContextThread::join() {
  Runnable::stop();
  setStopSignal();
  Runnable::join();
}

void KjIoContextThread::setStopSignal() { stopSignal_.set(std::monostate{}); }

kj::Network& KjIoContextThread::network() { return contextInterface().ioProvider->network(); }
kj::Timer& KjIoContextThread::timer() { return contextInterface().ioProvider->timer(); }

Hopefully<void> KjIoContextThread::executeAsync(kj::Function<void()> function) {
  return context_.get()
      .then([function = kj::mv(function)](ContextInterface&& context) mutable {
        auto& executor = *context.executor;
        return executor
            .executeAsync([function = kj::mv(function)]() mutable -> utils::ts::ExceptionOr<void> {
              try {
                function();
                return utils::ts::ok();
              } catch (...) {
                return utils::ts::captureException();
              }
            })
            .attach(kj::mv(context));
      })
      .catch_([loopFailure = loopFailure_](kj::Exception&& exception) -> utils::ts::ExceptionOr<void> {
        // Work cut off by a failed loop learns why, not merely that the loop went away.
        if (std::optional<kj::Exception> failure = loopFailure->kjFailure()) {
          kj::throwFatalException(kj::mv(*failure));
        }
        kj::throwFatalException(kj::mv(exception));
      });
}

const KjIoContextThread::ContextInterface& KjIoContextThread::contextInterface() {
  // A shared future may be read from several threads at once; the first read blocks.
  const auto& published = contextFuture_.get();
  if (published->hasValue()) {
    rethrowLoopFailure();
  }
  return published->unwrap();
}

void KjIoContextThread::rethrowLoopFailure() const {
  if (std::exception_ptr reported = loopFailure_->reportedException()) {
    std::rethrow_exception(reported);
  }
}

kj::Promise<AnyMovable> KjIoContextThread::launchProcess(IoProvider&) { return AnyMovable(); }

void KjIoContextThread::publish(IoProvider& ioProvider) {
  ContextInterface context(kj::getCurrentThreadExecutor().addRef(), ioProvider);
  context_.set(context);
  if (contextFulfiller_) {
    contextFulfiller_->fulfill(context);
    contextFulfiller_.reset();
  }
}

void KjIoContextThread::storeLaunchFailure(const kj::Exception& exception) {
  context_.setException(exception);
  if (contextFulfiller_) {
    contextFulfiller_->reject(qvExceptionFrom(exception));
    contextFulfiller_.reset();
  }
}

void KjIoContextThread::recordLoopFailure(const kj::Exception& exception) {
  loopFailure_->set(exception, qvExceptionFrom(exception));
  storeLaunchFailure(exception);
}

void KjIoContextThread::run() {
  std::optional<kj::Exception> failure;
  try {
    ExecutionContext context(*this);
    try {
      context.wait();
    } catch (const kj::Exception& exception) {
      // Recorded while the loop still exists: its destruction breaks the pending callers,
      // which then find the failure here instead of waiting for a loop that will not run again.
      recordLoopFailure(exception);
      failure.emplace(exception);
    }
  } catch (const kj::Exception& exception) {
    if (!failure) {
      recordLoopFailure(exception);  // the KJ context could not be set up
      failure.emplace(exception);
    }
  } catch (...) {
    // Not a KJ failure (for example memory exhaustion): whoever waits must still learn of it.
    kj::Exception failed(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::heapString("The KJ I/O thread failed."));
    loopFailure_->set(failed, std::current_exception());
    context_.setException(failed);
    if (contextFulfiller_) {
      contextFulfiller_->reject(std::current_exception());
      contextFulfiller_.reset();
    }
    throw;
  }
  if (failure) {
    std::rethrow_exception(loopFailure_->reportedException());
  }
}

// --- launching and the process-wide handler ---

std::shared_ptr<KjIoContextThreadOwner> launchKjIoContextThread(const std::string& name,
                                                                threading::ExceptionHandler& handler) {
  auto thread = std::make_shared<KjIoContextThread>(name, handler, true);
  auto owner = std::make_shared<KjIoContextThreadOwner>(thread);
  thread->start();
  // The first read happens here, before anyone else can see the thread.
  thread->contextInterface();
  return owner;
}

void KjTerminatingExceptionHandler::handle(std::exception_ptr exception) {
  // Ending the process here would take the user's interactive session down with one broken
  // connection thread. The thread has already failed its pending and later callers with this
  // exception, and its owner sees it stopped, so logging is all that is left to do.
  try {
    if (exception) {
      std::rethrow_exception(exception);
    }
    QV_LOG(fatal) << "A fatal, unknown, exception escaped from thread.";
  } catch (const kj::Exception& e) {
    QV_LOG(fatal) << "A fatal exception escaped from thread: " << e.getDescription().cStr();
  } catch (const std::exception& e) {
    QV_LOG(fatal) << "A fatal exception escaped from thread: " << e.what();
  } catch (...) {
    QV_LOG(fatal) << "A fatal, unknown, exception escaped from thread.";
  }
}

threading::ExceptionHandler& terminatingExceptionHandler() {
  static KjTerminatingExceptionHandler handler;
  return handler;
}

}  // namespace quvane::kj_asio
