#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/node_rule_extras.hpp"
#include "quvane/node_props/value_preprocessor.hpp"

namespace quvane::test {

/// A file name that is never present in the working directory, so that the given text is used.
inline const std::string kNoFile = "no_such_dir_for_node_props/doc.xml";

/// A context over a document held in a string that outlives it.
class TextDocument {
 public:
  explicit TextDocument(std::string text, GenericNodePropsContext::PathNormalizer normalizer = {},
                        PlainPropertyFilter filter = {}, std::string file = kNoFile)
      : text_(std::make_shared<std::string>(std::move(text))),
        context_(std::make_shared<GenericNodePropsContext>(std::move(file),
                                                           NodePropsArray{text_->data(), text_->size()},
                                                           std::move(normalizer), std::move(filter))) {}

  std::shared_ptr<GenericNodePropsContext> context() const { return context_; }
  NodeProps props() const { return NodeProps(context_); }

 private:
  std::shared_ptr<std::string> text_;
  std::shared_ptr<GenericNodePropsContext> context_;
};

/// Wraps rules into a document with the usual default rule.
inline std::string withDefaultRule(const std::string& rules) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<nodeProps>
  <defaultNodeRule match=".*"><desc lang="en">[empty]</desc><unit lang="en" unit="false"></unit></defaultNodeRule>
)" + rules +
         "\n</nodeProps>\n";
}

/// A preprocessor known only by its name; it passes vectors on unchanged.
class NamedPreprocessor final : public ValuePreprocessor {
 public:
  explicit NamedPreprocessor(std::string name) : ValuePreprocessor(std::move(name)) {}
  PreprocessedVector preprocess(const void* data, QVVectorElementType_enum type, size_t count) const override {
    return PreprocessedVector(data, type, count);
  }
};

/// Whether a rule's element is its label.
inline bool isLabel(const PTreeElement& element) { return element.first == "label"; }

/// Counts the occurrences of a text.
inline size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
    ++count;
  }
  return count;
}

}  // namespace quvane::test
