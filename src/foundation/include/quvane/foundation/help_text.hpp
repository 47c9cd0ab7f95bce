#pragma once

// Word-wrapping of the labelled texts in node and parameter help.

#include <cstddef>
#include <string>

namespace quvane {

/// Puts "label: " (or "label = " before a text that starts with quoted option names, indented by
/// `indent` spaces) in front of the text and word-wraps it at about `width` columns with a
/// hanging indent. Words longer than the width are not split.
std::string wrapLabelledText(const std::string& text, size_t width, size_t indent,
                             const std::string& label);

}  // namespace quvane
