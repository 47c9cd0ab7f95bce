#include "quvane/module_sweeper/grid_stepper.hpp"

#include <variant>

#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"

namespace quvane::detail {

GridStepper::GridStepper(ClientSession& session, const ConstFenvikSweeperParameters& constParameters,
                         FenvikSweeperParameters& parameters)
    : session_(&session), constParameters_(&constParameters), parameters_(&parameters) {
  applyGridPoint(0);
  parameters_->gridPointIndex.set(0);
}

void GridStepper::advance() {
  const uint64_t next = parameters_->gridPointIndex.get() + 1;
  if (next != constParameters_->gridNodeSettings.size()) {
    applyGridPoint(next);
  }
  parameters_->gridPointIndex.set(next);
}

void GridStepper::applyGridPoint(uint64_t index) {
  for (const GridNodeSetting& setting : constParameters_->gridNodeSettings.at(index)) {
    const NodePath path(makeDevicePath(constParameters_->device, setting.path));
    if (const auto* integer = std::get_if<uint64_t>(&setting.value)) {
      session_->setInt(path, static_cast<int64_t>(*integer));
    } else {
      session_->setDouble(path, std::get<double>(setting.value));
    }
  }
}

}  // namespace quvane::detail
