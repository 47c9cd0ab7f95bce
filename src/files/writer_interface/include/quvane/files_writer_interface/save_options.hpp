#pragma once

// The settings that travel with every save request of a module, from its save operations
// through the background saving thread to the writer that the file format selects.

#include <cstdint>
#include <string>

namespace quvane {

/// Which chunks of a result tree a save takes, and whether the save is automatic.
enum class SaveMode : int32_t {
  All = 0,
  Selected = 1,
  AutoSaveNew = 2,
  AutoSaveAll = 3,
};

/// Values of the module parameter "save/fileformat".
enum class SaveFileFormat : uint32_t {
  Mat = 0,
  Csv = 1,
  ZView = 2,
  Sxm = 3,
  Hdf5 = 4,
};

/// The last value of `SaveFileFormat`, and how many there are: each value is below the count.
inline constexpr SaveFileFormat kLastSaveFileFormat = SaveFileFormat::Hdf5;
inline constexpr uint32_t kSaveFileFormatCount = static_cast<uint32_t>(kLastSaveFileFormat) + 1;

struct SaveOptions {
  uint32_t fileFormat = 0;
  std::string csvSeparator;
  std::string csvLocale;
  std::string directory;
  /// A `SaveMode`; other values are carried unchanged and read as `All`.
  int32_t mode = static_cast<int32_t>(SaveMode::All);
  /// 0: numbered groups in one file; 1: a new file per step.
  int32_t hdf5FileMode = 0;
};

/// The mode a reader acts on: `All` for a value outside 0 to 3.
SaveMode effectiveSaveMode(int32_t mode) noexcept;

/// True for `AutoSaveNew` and `AutoSaveAll`; every other value makes a manual save.
bool isAutomaticSave(int32_t mode) noexcept;

}  // namespace quvane
