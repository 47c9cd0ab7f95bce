#include "quvane/foundation/callbacks.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace quvane {
namespace {

class FlagCancel : public CancelCallback {
 public:
  bool cancel() override { return requested; }
  bool requested = false;
};

class RecordingProgress : public ProgressCallback {
 public:
  void progress(double fraction) override { last = fraction; }
  double last = -1.0;
};

TEST(Callbacks, PlainProgressCallbackReportsNothing) {
  auto callback = std::make_shared<ProgressCallback>();
  std::weak_ptr<ProgressCallback> handed = callback;
  EXPECT_NO_THROW(handed.lock()->progress(0.5));
}

TEST(Callbacks, HeldBySharedPointerAndHandedOnAsWeak) {
  auto cancel = std::make_shared<FlagCancel>();
  auto progress = std::make_shared<RecordingProgress>();
  std::weak_ptr<CancelCallback> cancelRef = cancel;
  std::weak_ptr<ProgressCallback> progressRef = progress;

  EXPECT_FALSE(cancelRef.lock()->cancel());
  cancel->requested = true;
  EXPECT_TRUE(cancelRef.lock()->cancel());
  progressRef.lock()->progress(0.25);
  EXPECT_DOUBLE_EQ(progress->last, 0.25);

  cancel.reset();
  progress.reset();
  EXPECT_TRUE(cancelRef.expired());
  EXPECT_TRUE(progressRef.expired());
}

}  // namespace
}  // namespace quvane
