#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::threading {
namespace {

// Test runs and shared machines keep every thread at normal scheduling.
bool priorityChangesDisabled() {
  const char* value = std::getenv("QUVANE_NO_THREAD_PRIORITY");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

void setPriorityOfCurrentThread(int level) {
  int policy = 0;
  sched_param parameters{};
  switch (level) {
    case 0:
    case 1:
      policy = SCHED_OTHER;
      parameters.sched_priority = 0;
      break;
    case 2:
      policy = SCHED_FIFO;
      parameters.sched_priority = 50;
      break;
    default:
      return;
  }
  if (priorityChangesDisabled()) {
    QV_LOG(debug) << "Thread priority left unchanged (level " << level
                  << " requested): QUVANE_NO_THREAD_PRIORITY is set.";
    return;
  }
  const int error = pthread_setschedparam(pthread_self(), policy, &parameters);
  if (error != 0) {
    QV_THROW(QVException(std::system_category().message(error)));
  }
}

}  // namespace quvane::threading
