#include "quvane/files_settings/settings_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <memory>
#include <sstream>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/foundation/xml_file.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

namespace pt = boost::property_tree;
namespace fs = boost::filesystem;

namespace {

constexpr uint32_t kSettingsGetFlags = 8;
// A setting is one element per node-path component (fewer than ten) below settings, deviceSettings
// and nodes; 100 levels leave ample room, and the reader's recursion over them needs only a few
// kilobytes of the module thread's stack, where 10,000 levels overflowed it.
constexpr std::size_t kSettingsNestingLimit = 100;

// The newest sample: that of the last chunk, else the one the node remembers.
template <typename T>
const T& newestSample(const qvData<T>& node) {
  const auto& chunks = node.chunkList();
  if (!chunks.empty() && !chunks.back()->samples.empty()) return chunks.back()->samples.back();
  return node.lastSample();
}

// An element name must be an XML name; node path items are, a server's stray text need not be.
bool isElementName(const std::string& item) {
  if (item.empty()) return false;
  for (const char c : item) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> items;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') {
    items.emplace_back();
    start = path.find_first_not_of('/');
  }
  while (start != std::string::npos && start < path.size()) {
    const std::size_t end = path.find('/', start);
    items.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : path.find_first_not_of('/', end);
  }
  return items;
}

// The key below the deviceSettings element, or "" when an item cannot be an element name.
std::string nodeKey(const std::vector<std::string>& items, const std::string& device) {
  std::string key = "nodes";
  bool appended = false;
  for (const std::string& item : items) {
    if (!appended && (item.empty() || item == device)) continue;
    const bool digit = !item.empty() && item.front() >= '0' && item.front() <= '9';
    const std::string name = digit ? "ch" + item : item;
    if (!isElementName(name)) return {};
    key += "." + name;
    appended = true;
  }
  return key;
}

template <typename T>
void putBytesAs(pt::ptree& parent, const std::string& key, const CoreVectorData::Bytes& bytes,
                QVVectorElementType_enum type) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  putVectorValue(parent, key, values, type);
}

void putVector(pt::ptree& deviceSettings, const std::string& key, const CoreVectorData& sample) {
  if ((sample.flags() & CoreVectorData::kTransferFailed) != 0) {
    QV_LOG(error) << "Vector transfer error while saving settings. Path: " << key;
  }
  const auto type = sample.elementType();
  if (static_cast<uint32_t>(type) > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    QV_LOG(error) << "Unsupported CoreVectorData type " << static_cast<int32_t>(type)
                  << " found while saving settings " << key;
    return;
  }
  static const CoreVectorData::Bytes kNoBytes;
  const CoreVectorData::Bytes& bytes = sample.getData() ? *sample.getData() : kNoBytes;
  switch (type) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8: return putBytesAs<uint8_t>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_UINT16: return putBytesAs<uint16_t>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_UINT32: return putBytesAs<uint32_t>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_UINT64: return putBytesAs<uint64_t>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_FLOAT: return putBytesAs<float>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE: return putBytesAs<double>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      return putBytesAs<std::complex<float>>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      return putBytesAs<std::complex<double>>(deviceSettings, key, bytes, type);
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: {
      std::string text(bytes.begin(), bytes.end());
      text = text.substr(0, text.find('\0'));
      deviceSettings.put(key, text).put("<xmlattr>.vectortype", std::to_string(static_cast<int>(type)));
      return;
    }
  }
}

template <typename T>
void writeElement(std::ostream& out, const T& value) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    out << static_cast<unsigned>(value);
  } else if constexpr (requires { value.imag(); }) {
    out << value.real() << '|' << value.imag();
  } else {
    out << value;
  }
}

}  // namespace

void requireSettingsDeviceId(const std::string& device) {
  // The id becomes the root of node paths: a list, a wildcard or a path would reach other devices,
  // and paths come back in lower case.
  const bool lower = std::none_of(device.begin(), device.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!isDeviceId(device) || !lower) {
    QV_THROW(QVException("Invalid device id '" + device + "' for a settings file (lower case, such as dev1234)."));
  }
}

std::string formatSettingDouble(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void readDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& device) {
  requireSettingsDeviceId(device);
  session.sync();
  QvNodeList nodes = session.get(NodePaths("/" + device), kSettingsGetFlags);
  for (auto& node : nodes) {
    std::shared_ptr<QvNode> shared(std::move(node));
    const std::string name = shared->name();
    tree.emplace(name, std::move(shared));
  }
}

pt::ptree fileToPtree(const fs::path& path) {
  if (!fs::exists(path)) return {};
  try {
    return readXml(path, pt::xml_parser::trim_whitespace, kSettingsNestingLimit);
  } catch (const QVException& e) {
    QV_LOG(error) << "Error during settings read-out (ignored): " << formatExceptionDiagnostics(e);
  } catch (const std::exception& e) {
    QV_LOG(error) << "Error reading settings: " << e.what();
  }
  return {};
}

pt::ptree& settingsNodeWithFormat(pt::ptree& root, const Version& version) {
  if (root.find("settings") == root.not_found()) root.add_child("settings", pt::ptree());
  pt::ptree& settings = root.get_child("settings");
  settings.put("<xmlattr>.format", std::to_string(static_cast<uint32_t>(SettingsFormat::current)));
  pt::ptree& head = settings.put("head", "");
  head.put("version", std::to_string(version.major()) + "." + std::to_string(version.minor()));
  head.put("revision", std::to_string(version.build()));
  head.put("modified", std::to_string(static_cast<long long>(std::time(nullptr))));
  return settings;
}

void addDeviceAttributes(pt::ptree& deviceSettings, const DeviceType& type, const std::string& serial) {
  deviceSettings.put("<xmlattr>.deviceType", type.toString());
  deviceSettings.put("<xmlattr>.deviceSerial", serial);
  pt::ptree& options = deviceSettings.put("options", "");
  options.clear();
  for (const DeviceOption option : type.options()) {
    options.add("option", toString(option, type.family()));
  }
}

void nodeTreeToPtree(pt::ptree& deviceSettings, const CoreNodeTree& tree, const std::string& device) {
  for (const auto& [path, node] : tree) {
    const std::vector<std::string> items = splitPath(path);
    if (items.size() >= 2 && items[1] != device) continue;
    const std::string key = nodeKey(items, device);
    if (key.empty()) {
      QV_LOG(warning) << "Node path '" << path << "' cannot be written as XML elements; left out of the settings.";
      continue;
    }
    if (const auto* vector = dynamic_cast<const qvData<CoreVectorData>*>(node.get())) {
      putVector(deviceSettings, key, newestSample(*vector));
    } else if (const auto* complex = dynamic_cast<const qvData<CoreComplex>*>(node.get())) {
      const std::complex<double> value = newestSample(*complex).value;
      pt::ptree element;
      element.put("real", formatSettingDouble(value.real()));
      element.put("imag", formatSettingDouble(value.imag()));
      deviceSettings.put_child(key, element).put("<xmlattr>.complextype", "double");
    } else {
      deviceSettings.put(key, formatSettingDouble(node->lastValue()));
    }
  }
}

template <typename T>
void putVectorValue(pt::ptree& parent, const std::string& key, const std::vector<T>& values,
                    QVVectorElementType_enum type) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text << ',';
    writeElement(text, values[i]);
  }
  parent.put(key, text.str()).put("<xmlattr>.vectortype", elementTypeToString(type, failWithException));
}

template void putVectorValue<uint8_t>(pt::ptree&, const std::string&, const std::vector<uint8_t>&,
                                      QVVectorElementType_enum);
template void putVectorValue<uint16_t>(pt::ptree&, const std::string&, const std::vector<uint16_t>&,
                                       QVVectorElementType_enum);
template void putVectorValue<uint32_t>(pt::ptree&, const std::string&, const std::vector<uint32_t>&,
                                       QVVectorElementType_enum);
template void putVectorValue<uint64_t>(pt::ptree&, const std::string&, const std::vector<uint64_t>&,
                                       QVVectorElementType_enum);
template void putVectorValue<float>(pt::ptree&, const std::string&, const std::vector<float>&,
                                    QVVectorElementType_enum);
template void putVectorValue<double>(pt::ptree&, const std::string&, const std::vector<double>&,
                                     QVVectorElementType_enum);
template void putVectorValue<std::complex<float>>(pt::ptree&, const std::string&,
                                                  const std::vector<std::complex<float>>&, QVVectorElementType_enum);
template void putVectorValue<std::complex<double>>(pt::ptree&, const std::string&,
                                                   const std::vector<std::complex<double>>&,
                                                   QVVectorElementType_enum);

void ptreeToFile(const pt::ptree& root, const fs::path& path) {
  std::ostringstream text;
  pt::write_xml(text, root, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  const std::string xml = text.str();

  // Written beside the target and renamed over it: a failed write must not cost the file that
  // held other devices' settings.
  const fs::path temporary = path.parent_path() / fs::unique_path(path.filename().string() + ".%%%%%%.tmp");
  {
    // The stream keeps no reason for a failure; the system's is the one its last call left.
    const auto reason = [] { return std::string(errno != 0 ? std::strerror(errno) : "the write failed"); };
    errno = 0;
    fs::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) QV_THROW(QVException("Unable to write to file " + path.string() + ": " + reason(), QV_ERROR_FILE));
    out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    out.close();
    if (out.fail()) {
      const std::string why = reason();
      boost::system::error_code ignored;
      fs::remove(temporary, ignored);
      QV_THROW(QVException("Unable to write to file " + path.string() + ": " + why, QV_ERROR_FILE));
    }
  }
  boost::system::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    boost::system::error_code ignored;
    fs::remove(temporary, ignored);
    QV_THROW(QVException("Unable to write to file " + path.string() + ": " + error.message(), QV_ERROR_FILE));
  }
}

pt::ptree readSettingsFile(const fs::path& path) {
  try {
    return readXml(path, pt::xml_parser::trim_whitespace, kSettingsNestingLimit);
  } catch (const pt::xml_parser_error& e) {
    QV_THROW(QVException("Settings file '" + path.string() + "' is not well-formed XML (line " +
                         std::to_string(e.line()) + "): " + e.message()));
  }
}

}  // namespace quvane
