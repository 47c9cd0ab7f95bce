// The reader's side of the read hand-over that modules with a transfer tree share: the module
// thread serves the request at the end of a run step; the reader never touches the module's own
// result tree.

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane {

void BasicCoreModule::awaitReadHandOver(CoreNodeTree& tree, CoreNodeTree& transfer, std::chrono::milliseconds timeout,
                                        const std::string& stoppedText) {
  std::unique_lock lock(exitMutex_);
  if (!isRunning()) {
    return;
  }
  tree.swap(transfer);
  readRequested_ = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!readDone_ && isRunning()) {
    if (exitCondition_.wait_until(lock, deadline) == std::cv_status::timeout) {
      break;
    }
  }
  if (!isRunning()) {
    QV_LOG(warning) << stoppedText;
  } else if (!readDone_) {
    // The caller keeps the tree it passed in and the request is withdrawn, so that a late serve
    // cannot leave the results in a tree that no reader collects.
    readRequested_ = false;
    tree.swap(transfer);
    QV_THROW(QVAPIException("Timeout during read."));
  }
  readDone_ = false;
  tree.swap(transfer);
}

void BasicCoreModule::execLockedRead(ExecLockedRequest& request, CoreNodeTree*& target, CoreNodeTree& tree) {
  {
    std::lock_guard lock(request.mutex);
    target = &tree;
  }
  struct Release {
    ExecLockedRequest& request;
    CoreNodeTree*& target;
    ~Release() {
      std::lock_guard lock(request.mutex);
      target = nullptr;
    }
  } release{request, target};
  execLocked(request);
}

}  // namespace quvane
