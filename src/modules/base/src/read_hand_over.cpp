// The reader's side of the read hand-over that modules with a transfer tree share: the module
// thread serves the request at the end of a run step; the reader never touches the module's own
// result tree.

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane {

namespace {

void takeResults(CoreNodeTree& tree, CoreNodeTree& results) {
  tree.clear();
  tree.swap(results);
}

}  // namespace

void BasicCoreModule::awaitReadHandOver(CoreNodeTree& tree, CoreNodeTree& transfer, std::chrono::milliseconds timeout,
                                        const std::string& stoppedText,
                                        const std::function<void(CoreNodeTree&)>& takeWhenStopped) {
  std::unique_lock lock(exitMutex_);
  if (!isRunning()) {
    // What the thread gathered before it ended (a lost server, an error) stays readable.
    if (takeWhenStopped) takeWhenStopped(tree);
    return;
  }
  tree.swap(transfer);
  readRequested_ = true;
  waitWhileThreadRuns(exitCondition_, lock, timeout, [this] { return readDone_; });
  if (!isRunning()) {
    QV_LOG(warning) << stoppedText;
    if (takeWhenStopped && !readDone_) {
      tree.swap(transfer);
      takeWhenStopped(tree);
      return;
    }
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

void BasicCoreModule::awaitReadHandOver(CoreNodeTree& tree, CoreNodeTree& transfer, std::chrono::milliseconds timeout,
                                        const std::string& stoppedText, CoreNodeTree& results) {
  awaitReadHandOver(tree, transfer, timeout, stoppedText,
                    [&results](CoreNodeTree& target) { takeResults(target, results); });
}

void BasicCoreModule::execLockedRead(ExecLockedRequest& request, CoreNodeTree*& target, CoreNodeTree& tree,
                                     CoreNodeTree& results) {
  if (isRunning() && !isStopped()) {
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
    if (execLocked(request)) return;
  }
  // A thread that ends (a lost server, an error, a stop) serves no more reads, and its error may
  // reach the owner before it has ended. Once it has, nobody else touches the results: what it
  // gathered before stays readable.
  std::unique_lock lock(request.mutex);
  if (isRunning()) waitWhileThreadRuns(request.condition, lock, kRequestTimeout, [] { return false; });
  if (isRunning()) {
    QV_LOG(warning) << "The thread of the " << name() << " module did not end; the read returns nothing.";
    return;
  }
  takeResults(tree, results);
}

}  // namespace quvane
