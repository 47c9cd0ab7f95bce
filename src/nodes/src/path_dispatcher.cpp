#include "quvane/nodes/path_dispatcher.hpp"

namespace quvane {

NodeDataPathDispatcher::NodeDataPathDispatcher() : index_(std::make_unique<Index>()) {}

data_stream::SourceHandle<NodeDataPathDispatcher::Record> NodeDataPathDispatcher::getSourceDefinition(
    std::string_view path) {
  return index_->findOrCreate(path).first.value().handle();
}

void NodeDataPathDispatcher::dispatch(Record record) {
  if (!record) {
    return;
  }
  Index* found = nullptr;
  index_->findMatching(
      record->getPath(), [&found](Index& node) { found = &node; }, IncludeHidden(true), UseWildcards(false));
  if (found != nullptr) {
    found->value().push(std::move(record));
  } else {
    defaultSource_.push(std::move(record));
  }
}

}  // namespace quvane
