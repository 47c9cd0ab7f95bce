#include "quvane/module_sweeper/fenvik_sweeper.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/module_sweeper/sweeper.hpp"

// The seam between the facade and the two implementations: each maker constructs its class under
// shared ownership. Until an implementation is built here its maker refuses.

namespace quvane {

const SweeperMakers& defaultSweeperMakers() {
  static const SweeperMakers makers{
      [](const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
         const std::string& baseDirectory, const std::string& moduleText) -> std::shared_ptr<CoreModule> {
        return detail::GeneralSweeper::make(name, carrier, session, baseDirectory, moduleText);
      },
      [](const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
         const std::string& baseDirectory, const std::string& moduleText) -> std::shared_ptr<CoreModule> {
        return detail::FenvikSweeper::make(name, carrier, session, baseDirectory, moduleText);
      },
  };
  return makers;
}

}  // namespace quvane
