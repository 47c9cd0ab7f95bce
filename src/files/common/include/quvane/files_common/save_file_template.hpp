#pragma once

// A text template of a header part and a row part, read from a file that is created with
// built-in text when missing and never rewritten, so that a user's edits hold for later saves.

#include <istream>
#include <string>

#include <boost/filesystem/path.hpp>

namespace quvane {

class SaveFileTemplate {
 public:
  /// createDefaultSaveTemplate(path, defaultText, binary), then the file's contents; empty when
  /// it cannot be read.
  SaveFileTemplate(const std::string& defaultText, const boost::filesystem::path& path, bool binary);
  explicit SaveFileTemplate(const std::string& text);

  /// Every line but the last goes to the header, the last to the row, each ended by a line feed.
  void parse(std::istream& input);

  std::string header;
  std::string row;
};

/// Writes defaultText to path unless something exists there. QVException "Could not create
/// default save template <path>" when the file cannot be made.
void createDefaultSaveTemplate(const boost::filesystem::path& path, const std::string& defaultText, bool binary);

/// The application folder of the save template: $HOME/Quvane/Tessora/WebServer.
std::string defaultSaveDirectory();

/// The 1000 bytes written to "savefile_template.txt" when it is missing (CR LF line ends).
const std::string& defaultZViewSaveTemplateText();

}  // namespace quvane
