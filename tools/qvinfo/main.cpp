// Prints the version texts of this build.
#include <iostream>

#include "quvane/foundation/version.hpp"

int main() {
  using quvane::Version;
  const Version& current = Version::current();
  std::cout << "version:  " << current << "\n"
            << "revision: " << quvane::revisionString() << "\n"
            << "decimal:  " << current.toRevision() << "\n"
            << "packed:   0x" << std::hex << std::uppercase << current.toPacked() << "\n";
  return 0;
}
