#include "quvane/files_writer_interface/save_options.hpp"

namespace quvane {

SaveMode effectiveSaveMode(int32_t mode) noexcept {
  if (mode < static_cast<int32_t>(SaveMode::All) || mode > static_cast<int32_t>(SaveMode::AutoSaveAll)) {
    return SaveMode::All;
  }
  return static_cast<SaveMode>(mode);
}

bool isAutomaticSave(int32_t mode) noexcept {
  return mode == static_cast<int32_t>(SaveMode::AutoSaveNew) || mode == static_cast<int32_t>(SaveMode::AutoSaveAll);
}

}  // namespace quvane
