#pragma once

// Names of the folders and files of a save: the file-name form of a node path, numbered
// sequence folders (at least three digits) and numbered data files (at least five digits),
// and the choice of the next sequence folder of a base name.
//
// Names built from caller text are normalised (numeric references decoded, then escaped for XML)
// and sanitised after that last decode, so a name is always one entry of its folder.

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace quvane {

/// Slashes at both ends removed, the other slashes and every dot replaced by "_":
/// /dev1234/demods/0/sample gives dev1234_demods_0_sample.
std::string makePathFileName(const std::string& path);

/// name + "_" + the sequence in at least three digits (sweep, 7 gives sweep_007).
std::string appendSequenceSuffix(std::string name, uint64_t sequence);

/// name + "_" + the index in at least five digits + "." + extension.
std::string makeNumberedFileName(std::string name, uint64_t index, const std::string& extension);

/// The number for a new sequence of `baseName` in `folder`: one above the largest number of
/// the sub-folders whose names contain the normalised base name, "_" and a digit, and end in
/// digits; 0 when there is none or the folder does not exist. Names are compared literally.
/// QVException when the largest number leaves no next one.
uint64_t nextSequenceNumber(const boost::filesystem::path& folder, const std::string& baseName);

/// Creates the sub-folder of a new sequence of `baseName` in `folder` (and `folder` with its
/// parents when missing) and returns its number. The sub-folder is created exclusively: when
/// another save took the number first, the next free number is taken, so two saves never
/// share a folder. QVException when a folder cannot be created.
uint64_t createSequenceFolder(const boost::filesystem::path& folder, const std::string& baseName);

/// Renames the sequence folder of a save that failed to "incomplete_" + its name (or
/// "incomplete_<n>_" + its name when that is taken), so that its files never pass for results;
/// the name still holds its number, which later saves skip. Returns the new path; empty when the
/// folder does not exist or cannot be renamed.
boost::filesystem::path markSequenceIncomplete(const boost::filesystem::path& sequenceFolder);

}  // namespace quvane
