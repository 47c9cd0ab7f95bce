#pragma once

// Fire-and-forget promises whose failures go to the log.

#include <string>
#include <string_view>

#include <kj/async.h>

#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/hopefully.hpp"

namespace quvane::kj_asio {

/// The description given to fire-and-forget work that has no name of its own.
inline constexpr std::string_view unknownTaskDescription = "an unknown task";

/// Runs promises that nobody waits for and reports their failures in the log. Belongs to one
/// event loop; destroying it cancels the tasks still running.
class LoggingTaskSet {
 public:
  class LoggingErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    /// A task broke at KJ level: logged at error; the loop goes on.
    void taskFailed(kj::Exception&& exception) override;
  };

  LoggingTaskSet();

  /// Keeps `task` running; a failure is logged at trace with `description`.
  void fireAndForget(Hopefully<void> task, std::string description = std::string(unknownTaskDescription));

 private:
  LoggingErrorHandler errorHandler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace quvane::kj_asio
