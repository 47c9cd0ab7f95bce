#pragma once

// Writes node trees as CSV: one data file (and, for chunked nodes, one chunk-header file) per
// node path, split into numbered files at a line or size limit, and a "structure.xml" per save
// folder that says what the files hold.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "quvane/files_writer_interface/save_writer.hpp"

namespace quvane {

class CoreNodeTree;
class CSVFile;

class CSVInterface {
 public:
  CSVInterface(std::string directory, std::string baseName, uint64_t sequenceNumber, uint64_t chunkOffset,
               std::string separator, int truncate);
  ~CSVInterface();
  CSVInterface(const CSVInterface&) = delete;
  CSVInterface& operator=(const CSVInterface&) = delete;

  /// Writes every node and returns the largest chunk count among them. A data file that cannot
  /// be opened or written is a QVException; an unknown locale name a std::runtime_error.
  uint64_t write(CoreNodeTree& tree, const std::string& localeName);
  /// Bytes of the data files of the current sequence.
  uint64_t bytesWritten() const;
  void setSequenceNumber(uint64_t sequence) { sequenceNumber_ = sequence; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  void setSeparator(std::string separator) { separator_ = std::move(separator); }
  /// Writes "structure.xml" of the current sequence and starts a fresh description.
  void finishSequence();
  void putHeader();

  boost::property_tree::ptree& structure() { return structure_; }

 private:
  boost::property_tree::ptree structure_;
  std::string author_ = "Quvane AG";
  std::string description_ = "Tessora Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> files_;
  std::string directory_;
  std::string baseName_;
  uint64_t sequenceNumber_;
  uint64_t chunkOffset_;
  std::string separator_;
  int truncate_;
};

/// Writes a structure tree as folder/structure.xml; an error record and no file when the folder
/// is missing.
void writeStructureXml(const boost::property_tree::ptree& tree, const std::string& folder);

/// A name usable as an XML element name: characters outside the name alphabet become "_", and a
/// name that cannot start an element gets a leading "_".
std::string toXmlElementName(const std::string& name);

std::unique_ptr<SaveWriter> makeCsvSaveWriter(const SaveWriterSettings& settings);

/// Installs the CSV writer for the save road.
void installCsvSaveWriter();

}  // namespace quvane
