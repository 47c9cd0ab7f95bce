// The scope through which a user function's body sees the scopes around its definition while one
// call (or the check of the definition) is evaluated.
#pragma once

#include <memory>

#include "quvane/kadrel_front/resources.hpp"

namespace quvane::kadrel {

/// For the lifetime of the object the body scope reaches the defining scope through a scope that
/// carries what the call site stands in below the definition: a branch or run-time loop (writes
/// to the compile-time variables around the definition are refused, as from the site itself) and
/// code that does not run while compiling (such writes leave the values unchanged). A body that
/// `runs` not at all (a definition checked before any call) changes none of them. Afterwards the
/// body scope's parent is the defining scope again.
class CallSiteScope {
 public:
  CallSiteScope(const std::shared_ptr<Resources>& body, const std::shared_ptr<Resources>& site,
                const std::shared_ptr<Resources>& definition, bool runs);
  ~CallSiteScope();
  CallSiteScope(const CallSiteScope&) = delete;
  CallSiteScope& operator=(const CallSiteScope&) = delete;

 private:
  std::shared_ptr<Resources> body_;
  std::shared_ptr<Resources> definition_;
  std::shared_ptr<Resources> between_;
};

}  // namespace quvane::kadrel
