#include "quvane/files_common/save_file_template.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

namespace fs = boost::filesystem;

SaveFileTemplate::SaveFileTemplate(const std::string& defaultText, const fs::path& path, bool binary) {
  createDefaultSaveTemplate(path, defaultText, binary);
  fs::ifstream input(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
  if (input.is_open()) {
    parse(input);
  }
}

SaveFileTemplate::SaveFileTemplate(const std::string& text) {
  std::istringstream input(text);
  parse(input);
}

void SaveFileTemplate::parse(std::istream& input) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(input, line)) {
    lines.push_back(line);
  }
  if (lines.empty()) {
    return;
  }
  row = lines.back() + '\n';
  lines.pop_back();
  if (!lines.empty()) {
    header.clear();
    for (const std::string& kept : lines) {
      header += kept;
      header += '\n';
    }
  }
}

void createDefaultSaveTemplate(const fs::path& path, const std::string& defaultText, bool binary) {
  if (fs::status(path).type() != fs::file_not_found) {
    return;
  }
  QV_LOG(status) << "Creating default save template in " << path.string();
  if (path.has_parent_path() && !fs::exists(path.parent_path())) {
    makeDirectories(path.parent_path());
  }
  fs::ofstream output(path, binary ? std::ios::out | std::ios::trunc | std::ios::binary : std::ios::out | std::ios::trunc);
  if (!output.is_open()) {
    QV_THROW(QVException("Could not create default save template " + path.string(), QV_ERROR_FILE));
  }
  output << defaultText.c_str();
  output.flush();
  output.close();
}

std::string defaultSaveDirectory() { return appFolderPath("WebServer", qvFolder("WebServer", 1), ""); }

const std::string& defaultZViewSaveTemplateText() {
  static const std::string text =
      "ZPLOT2 ASCII\r\n"
      "  Saved Data, ZView:          3\r\n"
      "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
      "  Date:                       ${month}-${day}-${year}\r\n"
      "  Time:                       ${hours}:${minutes}:${seconds}\r\n"
      "  Open Circuit Potential (V): 0\r\n"
      "  Begin User Comments:        0\r\n"
      "  End User Comments:          0\r\n"
      "  Begin Information:          Cell Information\r\n"
      "    Surface Area:             1\r\n"
      "    Density:                  0\r\n"
      "    Weight:                   0\r\n"
      "    Polarity:                 0\r\n"
      "    PolarityI:                0\r\n"
      "    Corrosion Unit Type:      0\r\n"
      "    Reference Type:           0\r\n"
      "    Reference Potential:      0\r\n"
      "    User-Defined Potential:   0\r\n"
      "    Stern-Geary:              26\r\n"
      "  End Information:            Cell Information\r\n"
      "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
      "  Data Points:                ${numpoints}\r\n"
      "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
      "End Comments\r\n"
      "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";
  return text;
}

}  // namespace quvane
