#pragma once

// The callbacks through which a caller stops long operations and follows their progress.

namespace quvane {

/// Asked by long operations whether to stop. Owners hold it by std::shared_ptr and hand out
/// std::weak_ptr; an expired reference means "do not stop".
class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  /// True asks the operation to stop; an exception thrown here ends the operation.
  virtual bool cancel() = 0;
};

/// Told the progress of long transfers. Held and handed out like `CancelCallback`.
class ProgressCallback {
 public:
  virtual ~ProgressCallback();
  /// `fraction` of the transfer done, 0 to 1. The base reports nothing.
  virtual void progress(double fraction);
};

}  // namespace quvane
