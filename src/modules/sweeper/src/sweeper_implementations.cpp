#include "quvane/foundation/exceptions.hpp"
#include "quvane/sweeper/general_sweeper.hpp"
#include "quvane/sweeper/sweeper.hpp"

// The seam between the facade and the two implementations: each maker constructs its class under
// shared ownership. Until an implementation is built here its maker refuses.

namespace quvane {

const SweeperMakers& defaultSweeperMakers() {
  static const SweeperMakers makers{
      [](const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
         const std::string& baseDirectory, const std::string& moduleText) -> std::shared_ptr<CoreModule> {
        return detail::GeneralSweeper::make(name, carrier, session, baseDirectory, moduleText);
      },
      [](const std::string&, threading::ExceptionCarrier&, ClientSession&, const std::string&,
         const std::string&) -> std::shared_ptr<CoreModule> {
        QV_THROW(QVAPIException("The Fenvik sweeper is not built yet."));
      },
  };
  return makers;
}

}  // namespace quvane
