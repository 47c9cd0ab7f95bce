#pragma once

// Shared by the CSV writer's tests: nodes of one chunk, and the read-back of files by Python's
// csv module and of structure descriptions by xmllint.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/json.hpp>

#include "quvane/nodes/qv_data.hpp"

namespace quvane::test {

using Rows = std::vector<std::vector<std::string>>;

/// A node of one chunk holding the samples.
template <typename T>
std::shared_ptr<qvData<T>> nodeOf(std::vector<T> samples, bool timestamped = true) {
  auto node = std::make_shared<qvData<T>>(timestamped);
  node->growBy(1);
  for (T& sample : samples) {
    node->lastChunk().samples.push_back(std::move(sample));
  }
  return node;
}

/// Collects expected files and checks them all with one run of Python's csv module.
class CsvExpectations {
 public:
  void add(const boost::filesystem::path& path, const Rows& rows, const std::string& delimiter = ";") {
    boost::json::array jsonRows;
    for (const auto& row : rows) {
      boost::json::array fields;
      for (const auto& field : row) fields.emplace_back(field);
      jsonRows.emplace_back(std::move(fields));
    }
    files_.emplace_back(boost::json::object{{"path", path.string()}, {"delimiter", delimiter}, {"rows", jsonRows}});
  }
  /// Exit status of the checker: 0 when every file reads back as expected.
  int check(const boost::filesystem::path& workFolder) const {
    const auto json = (workFolder / "expectations.json").string();
    std::ofstream(json) << boost::json::serialize(boost::json::object{{"files", files_}});
    return std::system(("/usr/bin/python3 " QUVANE_CHECK_CSV " '" + json + "'").c_str());
  }

 private:
  boost::json::array files_;
};

/// xmllint's exit status for the file (0: well-formed).
inline int xmllint(const boost::filesystem::path& file) {
  return std::system((std::string(QUVANE_XMLLINT) + " --noout '" + file.string() + "'").c_str());
}

}  // namespace quvane::test
