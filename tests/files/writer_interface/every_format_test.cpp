// One result tree holding every node type the modules produce, saved on the save road in every
// file format; for each format another program reads the file back, and every node holding data
// is in the file or named in a warning of the save.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/mat_layout_tree.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/files_sxm/sxm_interface.hpp"
#include "quvane/files_zview/zview_interface.hpp"
#include "quvane/test/temp_dir.hpp"
#include "save_road_support.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

/// Whether any chunk of the node holds a sample.
class HoldsData final : public TypedNodeVisitor<HoldsData> {
 public:
  bool holds = false;
  using TypedNodeVisitor::visit;
  void visit(qvData<FenvikWaveformVectorData>& node) override { visitSamples(node); }
  void visit(qvData<FenvikResultLoggerVectorData>& node) override { visitSamples(node); }
  void visit(qvData<FenvikScopeVectorData>& node) override { visitSamples(node); }
  void visit(qvData<FenvikDemodulatorVectorData>& node) override { visitSamples(node); }

 private:
  friend class TypedNodeVisitor<HoldsData>;
  template <typename S>
  void visitSamples(qvData<S>& node) {
    for (const auto& chunk : node.chunkList()) holds = holds || !chunk->samples.empty();
  }
};

}  // namespace
}  // namespace quvane::test

#include "quvane/nodes/typed_node_visitor_impl.hpp"

template class quvane::TypedNodeVisitor<quvane::test::HoldsData>;

namespace quvane::test {
namespace {

bool holdsData(QvNode& node) {
  HoldsData probe;
  node.accept(probe);
  return probe.holds;
}

/// The lines a command prints.
std::set<std::string> linesOf(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = pclose(pipe);
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.insert(line);
  if (status != 0) lines.insert("<reader failed: " + command + ">");
  return lines;
}

/// The node's name in file names: its path without the leading '/', each other '/' as '_'.
std::string fileStem(const std::string& path) {
  std::string stem = path.substr(1);
  std::replace(stem.begin(), stem.end(), '/', '_');
  return stem;
}

struct Format {
  SaveFileFormat format;
  const char* name;
  /// The reader's command, given the sequence folder; it prints one node path per line.
  std::string (*reader)(const fs::path& folder);
};

std::string pythonReader(const char* format, const fs::path& folder) {
  return std::string("/usr/bin/python3 '" QUVANE_SAVED_NODES_SCRIPT "' ") + format + " '" + folder.string() + "'";
}

const Format kFormats[] = {
    {SaveFileFormat::Hdf5, "hdf5", [](const fs::path& f) { return pythonReader("hdf5", f); }},
    {SaveFileFormat::Csv, "csv", [](const fs::path& f) { return pythonReader("csv", f); }},
    {SaveFileFormat::ZView, "zview", [](const fs::path& f) { return pythonReader("zview", f); }},
    {SaveFileFormat::Sxm, "sxm", [](const fs::path& f) { return pythonReader("sxm", f); }},
    {SaveFileFormat::Mat, "mat",
     [](const fs::path& f) {
       return std::string("'" QUVANE_OCTAVE_CLI "' --norc --no-history --no-window-system --quiet '" QUVANE_SAVED_NODES_OCTAVE
                          "' '") + f.string() + "'";
     }},
};

TEST(EveryFormat, EveryNodeOfTheResultsIsInTheFileOrNamedInAWarning) {
  installHdf5SaveWriter();
  installCsvSaveWriter();
  installZViewSaveWriter();
  installSxmSaveWriter();
  installMatSaveWriter(nodeToMAT);
  TempDir dir;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    CoreNodeTree tree = matFixtureTree();
    const SaveSaid save = saveOnTheRoad(tree, dir.path(), f.format, f.name, "daq");
    const std::string& said = save.text;
    const fs::path folder = dir.path() / (std::string(f.name) + "_000");
    const std::set<std::string> saved = save.failed ? std::set<std::string>{} : linesOf(f.reader(folder));
    for (const auto& line : saved) {
      EXPECT_EQ(line.find("<reader failed"), std::string::npos) << line;
    }
    for (auto& [path, node] : tree) {
      if (!holdsData(*node)) continue;
      EXPECT_TRUE(saved.contains(path) || saved.contains(fileStem(path)) || namesNode(said, path))
          << path << " is neither in the " << f.name << " file nor named in a warning.\nRead back:\n"
          << [&] {
               std::string all;
               for (const auto& s : saved) all += "  " + s + "\n";
               return all;
             }()
          << "Said:\n" << said;
    }
  }
}

}  // namespace
}  // namespace quvane::test
