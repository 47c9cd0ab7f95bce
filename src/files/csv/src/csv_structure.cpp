#include <ctime>
#include <stdexcept>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "csv_file.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"

namespace quvane {

namespace pt = boost::property_tree;

namespace {

struct Column {
  const char* name;
  const char* datatype;
  const char* signal;
};

struct KindDescription {
  const char* type;
  std::vector<Column> columns;
  /// The last column stands for itself and all after it.
  bool open = false;
};

const Column kChunk{"chunk", "uint64", "-"};
const Column kTs{"timestamp", "uint64", "ts"};

std::vector<Column> scopeExtendedColumns() {
  std::vector<Column> c{kChunk, {"timestamp", "uint64", "timestamp"}, {"trigger timestamp", "uint64", "triggertimestamp"},
                        {"time difference between samples", "double", "dt"}};
  static const char* enableNames[] = {"channel 0 enable", "channel 1 enable", "channel 2 enable", "channel 3 enable"};
  static const char* enableSignals[] = {"channelenable_0", "channelenable_1", "channelenable_2", "channelenable_3"};
  static const char* inputNames[] = {"channel 0 input", "channel 1 input", "channel 2 input", "channel 3 input"};
  static const char* inputSignals[] = {"channelinput_0", "channelinput_1", "channelinput_2", "channelinput_3"};
  static const char* bwNames[] = {"channel 0 BW limit", "channel 1 BW limit", "channel 2 BW limit", "channel 3 BW limit"};
  static const char* bwSignals[] = {"channelbwlimit_0", "channelbwlimit_1", "channelbwlimit_2", "channelbwlimit_3"};
  static const char* mathNames[] = {"channel 0 math", "channel 1 math", "channel 2 math", "channel 3 math"};
  static const char* mathSignals[] = {"channelmath_0", "channelmath_1", "channelmath_2", "channelmath_3"};
  static const char* scaleNames[] = {"channel 0 scaling", "channel 1 scaling", "channel 2 scaling", "channel 3 scaling"};
  static const char* scaleSignals[] = {"channelscaling_0", "channelscaling_1", "channelscaling_2", "channelscaling_3"};
  static const char* offsetNames[] = {"channel 0 offset", "channel 1 offset", "channel 2 offset", "channel 3 offset"};
  static const char* offsetSignals[] = {"channeloffset_0", "channeloffset_1", "channeloffset_2", "channeloffset_3"};
  for (int i = 0; i < 4; ++i) c.push_back({enableNames[i], "uint8", enableSignals[i]});
  for (int i = 0; i < 4; ++i) c.push_back({inputNames[i], "uint8", inputSignals[i]});
  c.push_back({"trigger enable", "uint8", "triggerenable"});
  c.push_back({"trigger input", "uint8", "triggerinput"});
  for (int i = 0; i < 4; ++i) c.push_back({bwNames[i], "uint8", bwSignals[i]});
  for (int i = 0; i < 4; ++i) c.push_back({mathNames[i], "uint8", mathSignals[i]});
  for (int i = 0; i < 4; ++i) c.push_back({scaleNames[i], "float", scaleSignals[i]});
  for (int i = 0; i < 4; ++i) c.push_back({offsetNames[i], "double", offsetSignals[i]});
  c.insert(c.end(), {{"sequence number", "uint32", "sequencenumber"},
                     {"segment number", "uint32", "segmentnumber"},
                     {"total segments", "uint32", "totalsegments"},
                     {"block number", "uint32", "blocknumber"},
                     {"total samples", "uint64", "totalsamples"},
                     {"data transfer mode", "uint8", "datatransfermode"},
                     {"block marker", "uint8", "blockmarker"},
                     {"flags", "uint8", "flags"},
                     {"sample format", "uint8", "sampleformat"},
                     {"sample count", "uint32", "samplecount"},
                     {"scope wave data", "int16/int32/float", "wave"}});
  return c;
}

const KindDescription& describe(CSVFile::Kind kind) {
  using K = CSVFile::Kind;
  static const std::map<K, KindDescription> kinds{
      {K::String, {"qvData CoreString", {kChunk, kTs, {"string", "string", "-"}}}},
      {K::Text, {"qvData string", {kChunk, {"string", "string", "-"}}}},
      {K::Integer, {"qvData CoreInteger", {kChunk, kTs, {"value", "int64", "-"}}}},
      {K::Unsigned, {"qvData uint64_t", {kChunk, {"value", "uint64", "-"}}}},
      {K::Demod,
       {"demod sample",
        {kChunk, kTs, {"in-phase value", "double", "x"}, {"out-of-phase value", "double", "y"},
         {"frequency", "double", "freq"}, {"oscillator phase", "double", "phase"}, {"digital", "uint32", "bits"},
         {"trigger", "uint32", "trigger"}, {"aux input 1", "double", "auxin0"}, {"aux input 2", "double", "auxin1"}}}},
      {K::AuxIn, {"qvAuxInSample", {kChunk, kTs, {"aux input 1", "double", "ch0"}, {"aux input 2", "double", "ch1"}}}},
      {K::Dio, {"qvDio sample", {kChunk, kTs, {"value", "uint32", "bits"}}}},
      {K::Double, {"qvData CoreDouble", {kChunk, kTs, {"double", "double", "-"}}}},
      {K::Complex, {"qvData CoreComplex", {kChunk, kTs, {"double", "double", "-"}, {"double", "double", "-"}}}},
      {K::ScopeExtended, {"qvScopeWave", scopeExtendedColumns(), true}},
      {K::ScopeLegacy,
       {"qvScopeWave",
        {kChunk, kTs, {"time difference between samples", "double", "dt"},
         {"scope channel of the represented data", "uint32", "scopechannel"},
         {"trigger channel of the represented data", "uint32", "triggerchannel"},
         {"bandwidth limit flag", "uint32", "bwlimit"}, {"sample count", "uint32", "samplecount"},
         {"scope wave data", "int16", "wave"}},
        true}},
      {K::TreeChange,
       {"CoreTreeChange", {kChunk, kTs, {"action", "uint32", "action"}, {"name", "string", "name"}}}},
      {K::AsyncReply,
       {"CoreAsyncReply",
        {kChunk, kTs, {"sampletimestamp", "uint64", "samplets"}, {"command", "uint32", "command"},
         {"resultcode", "uint32", "resultcode"}, {"tag", "uint32", "tag"}}}},
      {K::Impedance,
       {"impedance sample",
        {kChunk, kTs, {"in-phase value", "double", "realz"}, {"out-of-phase value", "double", "imagz"},
         {"frequency", "double", "freq"}, {"oscillator phase", "double", "phase"}, {"flags", "uint32", "flags"},
         {"trigger", "uint32", "trigger"}, {"parameter 1", "double", "param0"}, {"parameter 2", "double", "param1"},
         {"drive", "double", "drive"}, {"bias", "double", "bias"}}}},
      {K::Counter, {"counter sample", {kChunk, kTs, {"counter", "int32", "counter"}, {"trigger", "uint32", "trigger"}}}},
      {K::Trigger,
       {"trigger sample",
        {kChunk, kTs, {"sample tick", "uint64", "tick"}, {"trigger", "uint32", "trigger"},
         {"missed triggers", "uint32", "missedtriggers"}, {"awg trigger", "uint32", "awgtrigger"},
         {"dio", "uint32", "dio"}, {"sequence index", "uint32", "sequenceindex"}}}},
  };
  return kinds.at(kind);
}

bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || std::isdigit(c) || c == '-' || c == '.'; }

/// "root." + the sub-folder name, each "." part mapped to a valid element name.
pt::ptree::path_type sequencePath(const std::string& subFolderName) {
  std::string path = "root";
  size_t start = 0;
  while (true) {
    const size_t dot = subFolderName.find('.', start);
    path += '.';
    path += toXmlElementName(subFolderName.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pt::ptree::path_type(path, '.');
}

}  // namespace

std::string toXmlElementName(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) {
    out += '_';
  }
  for (char c : name) {
    // Dots are path separators of the tree, never part of a mapped name.
    out += (isNameChar(static_cast<unsigned char>(c)) && c != '.') ? c : '_';
  }
  return out;
}

void CSVFile::updateStructure(Kind kind) {
  const KindDescription& description = describe(kind);
  pt::ptree node;
  node.put("<xmlattr>.key", name_);
  node.put("type.<xmlattr>.description", description.type);
  node.put("files", fileNameList());
  node.put("header_files", headerFileNames_);
  node.put("file_count", std::to_string(fileIndex_ + 1));
  node.put("chunk_count", std::to_string(chunkCounter_ - chunkCounterBase_));
  node.put("chunk_size", chunkSizeList());
  pt::ptree signals;
  for (size_t i = 0; i < description.columns.size(); ++i) {
    const Column& column = description.columns[i];
    std::string element = "col" + std::to_string(i + 1);
    if (description.open && i + 1 == description.columns.size()) {
      element += "-n";
    }
    pt::ptree attributes;
    attributes.put("name", column.name);
    attributes.put("datatype", column.datatype);
    attributes.put("signal", column.signal);
    pt::ptree entry;
    entry.add_child("<xmlattr>", attributes);
    signals.push_back({element, entry});
  }
  node.add_child("signals", signals);

  pt::ptree& tree = owner_.structure();
  const pt::ptree::path_type path = sequencePath(subFolderName_);
  boost::optional<pt::ptree&> sequence = tree.get_child_optional(path);
  if (!sequence) {
    sequence = tree.put_child(path, pt::ptree());
  } else if (kind != Kind::ScopeExtended && kind != Kind::ScopeLegacy) {
    // Scope waves keep one element per write; every other kind keeps only its latest.
    for (auto it = sequence->begin(); it != sequence->end(); ++it) {
      if (it->second.get<std::string>("<xmlattr>.key", "") == name_) {
        sequence->erase(it);
        break;
      }
    }
  }
  sequence->push_back({"node", node});
}

void CSVInterface::putHeader() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  structure_.put("root.header.version", 1.0);
  structure_.put("root.header.date", boost::posix_time::to_simple_string(boost::posix_time::ptime_from_tm(local)));
  structure_.put("root.header.sessionID", "sessionID");
  structure_.put("root.header.author", author_);
  structure_.put("root.header.description", description_);
}

void CSVInterface::finishSequence() {
  const std::string folder = directory_ + "/" + appendSequenceSuffix(baseName_, sequenceNumber_);
  writeStructureXml(structure_, folder);
  for (auto& [path, file] : files_) {
    file->resetSequenceCounts();
    file->resetBytesWritten();
  }
  structure_.clear();
  putHeader();
}

void writeStructureXml(const pt::ptree& tree, const std::string& folder) {
  namespace fs = boost::filesystem;
  if (!fs::exists(fs::path(folder))) {
    QV_LOG(error) << "Directory to write structure.xml does not exist: " << folder;
    return;
  }
  fs::ofstream out(fs::path(folder) / "structure.xml", std::ios::out | std::ios::trunc);
  pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  if (!out) {
    BOOST_PROPERTY_TREE_THROW(pt::xml_parser_error("write error", (fs::path(folder) / "structure.xml").string(), 0));
  }
}

}  // namespace quvane
