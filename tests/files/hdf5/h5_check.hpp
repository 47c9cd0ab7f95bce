#pragma once

// Shared by the HDF5 writer's tests: a file read back by h5py (check_h5.py) against expectations
// given as JSON.

#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem/path.hpp>

namespace quvane::test {

/// Exit status of the h5py check of `file` (0: as expected); the expectations are written into
/// `workFolder`.
inline int checkWithH5py(const boost::filesystem::path& workFolder, const std::string& file, const std::string& json) {
  const std::string expectations = (workFolder / "expected.json").string();
  std::ofstream(expectations) << json;
  const std::string command = "/usr/bin/python3 '" QUVANE_HDF5_CHECK_SCRIPT "' '" + file + "' '" + expectations + "'";
  return std::system(command.c_str());
}

}  // namespace quvane::test
