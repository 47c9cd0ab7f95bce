#pragma once

// File system checks before a file or folder is written to, and room for what is written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/filesystem/path.hpp>

namespace quvane {

/// What the file system takes: the bytes of one name in a folder, and of a whole path.
inline constexpr std::size_t maxFileNameBytes = 255;
inline constexpr std::size_t maxPathBytes = 4095;

/// Raise a length error (QV_ERROR_LENGTH) that names the bound: for a file name longer than one
/// name in a folder takes, and for a path longer than a path takes or holding a longer name.
/// `what` names the text for the user ("The value of save/directory").
void refuseOverlongFileName(std::string_view name, std::string_view what);
void refuseOverlongPath(std::string_view path, std::string_view what);

/// True when a file can be written at `path`. An existing file is only opened for appending and
/// stays untouched; a new file is created exclusively and removed again.
bool canCreateFile(const boost::filesystem::path& path);

/// True when a new file can be created in `dir`: a uniquely named probe file is created
/// exclusively and removed, so no existing file is ever replaced or deleted.
bool isWritableDirectory(const boost::filesystem::path& dir);

/// Allocates bytes [offset, offset + bytes) of the open file `fd` on disk in one request, its
/// size unchanged: blocks written into the range later, in any order, then cost what one
/// sequential write does. Returns 0, or the error of a disk without room (ENOSPC, EDQUOT); a file
/// system that cannot allocate ahead is no error, its writes only find room as they come.
int reserveFileRange(int fd, uint64_t offset, uint64_t bytes) noexcept;

/// Bytes [begin, end) of the open file `fd`, mapped for writing; the file is first extended to
/// `end` when shorter. Stores through the mapping land in the file's pages without a copy and,
/// unlike writes into one file, which the system takes in turn, from several threads at once.
/// False when the system refuses the mapping.
class MappedFileRange {
 public:
  MappedFileRange(int fd, uint64_t begin, uint64_t end) noexcept;
  ~MappedFileRange();
  MappedFileRange(const MappedFileRange&) = delete;
  MappedFileRange& operator=(const MappedFileRange&) = delete;
  explicit operator bool() const noexcept { return at_ != nullptr; }
  /// Where byte `offset` of the file is, inside the range.
  unsigned char* at(uint64_t offset) const noexcept { return at_ + (offset - begin_); }
  /// Brings in the pages of bytes [offset, offset + bytes) for writing. 0, or the system's error
  /// (a full disk among them) where a store would have faulted.
  int bringIn(uint64_t offset, uint64_t bytes) const noexcept;

 private:
  unsigned char* at_ = nullptr;
  uint64_t begin_ = 0;
  uint64_t bytes_ = 0;
};

/// Called by the front ends before they connect; nothing to do on this platform.
void platformPreConnectHook();

/// The base folder of a folder type: 0 and 1 the user's home folder, 2 the folder two levels
/// above the running executable. The application name does not change the result here.
std::string qvFolder(const std::string& appName, uint32_t type);

/// base/Quvane/Tessora/appName[/subfolder]; the maker folder is left out below "/data" and
/// "/settings".
std::string appFolderPath(const std::string& appName, const std::string& base,
                          const std::string& subfolder);

/// Creates `dir` with its missing parents and checks that files can be created in it.
/// Throws QVException (QV_ERROR_FILE) when either fails.
void makeDirectories(const boost::filesystem::path& dir);

}  // namespace quvane
