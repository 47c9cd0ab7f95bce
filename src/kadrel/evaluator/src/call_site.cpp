#include "call_site.hpp"

namespace quvane::kadrel {

CallSiteScope::CallSiteScope(const std::shared_ptr<Resources>& body, const std::shared_ptr<Resources>& site,
                             const std::shared_ptr<Resources>& definition, bool runs)
    : body_(body), definition_(definition) {
  if (!body_ || !definition_) return;
  between_ = std::make_shared<Resources>(definition_->name, definition_);
  between_->locked = !runs;
  // The definition is visible from the site, so the walk meets it; scopes at and above it are
  // reached through the definition itself.
  for (std::shared_ptr<Resources> scope = site; scope && scope != definition_; scope = scope->parent.lock()) {
    if (scope->kind != Resources::Plain) between_->setScopeKind(scope->kind);
    between_->locked = between_->locked || scope->locked;
  }
  body_->setParent(between_);
}

CallSiteScope::~CallSiteScope() {
  if (between_) body_->setParent(definition_);
}

}  // namespace quvane::kadrel
