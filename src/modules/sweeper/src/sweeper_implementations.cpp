#include "quvane/foundation/exceptions.hpp"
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
      [](const std::string&, threading::ExceptionCarrier&, ClientSession&, const std::string&,
         const std::string&) -> std::shared_ptr<CoreModule> {
        QV_THROW(QVAPIException("The Fenvik sweeper is not built yet."));
      },
  };
  return makers;
}

}  // namespace quvane
