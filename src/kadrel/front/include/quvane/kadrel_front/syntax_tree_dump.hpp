#pragma once
// The people-readable syntax-tree dump that the compiler's debug flag 2 prints.
#include <iosfwd>
#include <memory>
#include <string>

namespace quvane::kadrel {

class Expression;

void printSyntaxTree(std::ostream& out, const std::shared_ptr<Expression>& node, const std::string& prefix);

}  // namespace quvane::kadrel
