#include "quvane/foundation/exceptions.hpp"
#include "quvane/sweeper/fenvik_sweeper.hpp"
#include "quvane/sweeper/sweeper.hpp"

// The seam between the facade and the two implementations: each maker constructs its class under
// shared ownership. Until an implementation is built here its maker refuses, and the module factory
// does not offer "sweep".

namespace quvane {

const SweeperMakers& defaultSweeperMakers() {
  static const SweeperMakers makers{
      [](const std::string&, threading::ExceptionCarrier&, ClientSession&, const std::string&,
         const std::string&) -> std::shared_ptr<CoreModule> {
        QV_THROW(QVAPIException("The general sweeper is not built yet."));
      },
      [](const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
         const std::string& baseDirectory, const std::string& moduleText) -> std::shared_ptr<CoreModule> {
        return detail::FenvikSweeper::make(name, carrier, session, baseDirectory, moduleText);
      },
  };
  return makers;
}

}  // namespace quvane
