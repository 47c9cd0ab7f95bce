// The driver's modes beyond parsing, one function each.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace quvane::kadrel {
class Expression;
}

namespace kadrelc {

/// Every catalogue entry as "code<TAB>text", one a line.
void printCatalogue(std::ostream& out);

/// Declares the program's top-level declarations and function definitions in a global scope
/// over the predefined constants of the device type and prints the scope listing. Declarations
/// the front cannot settle without evaluating (initialisers other than literals and constants
/// already declared) are declared without a value. Returns 1 after printing a declaration
/// failure as "line: text", 2 for an unknown device type, else 0.
int printScopeListing(const std::shared_ptr<quvane::kadrel::Expression>& root, std::uint32_t deviceType);

}  // namespace kadrelc
