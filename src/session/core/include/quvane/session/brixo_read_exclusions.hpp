#pragma once

// The nodes of older BRIXO data servers that a subtree read leaves out.

#include <string>
#include <vector>

namespace quvane {

/// True for the nodes of the older BRIXO data servers that a subtree read must not subscribe:
/// reading them that way would stream scope waves, echo writes or CPU output, or touch the
/// server's own tree and synchronisation nodes. The test is a case-sensitive substring search of
/// the (lower-case) listed path.
bool isExcludedFromBrixoRead(const std::string& path) noexcept;

/// Removes the excluded paths in place, keeping the order of the others.
void removeBrixoReadExclusions(std::vector<std::string>& paths);

}  // namespace quvane
