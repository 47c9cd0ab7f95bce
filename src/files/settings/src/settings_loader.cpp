#include "quvane/files_settings/settings_loader.hpp"

#include <cctype>
#include <complex>
#include <cstring>
#include <locale>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include "quvane/files_settings/settings_writer.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

namespace pt = boost::property_tree;

namespace {

constexpr uint32_t kSettingsListFlags = 15;

// "." followed by a digit; built once, shared read-only by every load.
const boost::regex channelIndexRegex("\\.([0-9])");

std::string lowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = std::tolower(c, std::locale());
  return out;
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

[[noreturn]] void badToken(const std::string& token, const char* type, const std::string& detail) {
  QV_THROW(QVException("Vector element '" + quotedExcerpt(token) + "' does not convert to " + type + ": " + detail));
}

template <typename T, typename Read>
void appendConverted(VectorSetting& out, const std::vector<std::string>& parts, const char* typeName, Read read) {
  for (const std::string& token : parts) {
    T value{};
    try {
      value = read(token);
    } catch (const std::exception& e) {
      badToken(token, typeName, e.what());
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.bytes.insert(out.bytes.end(), bytes, bytes + sizeof value);
    ++out.count;
  }
}

template <typename T>
std::complex<T> complexOf(const std::string& token) {
  // Without "|" the whole token is both parts, as files of earlier writers were read.
  const std::size_t bar = token.find('|');
  const std::string real = bar == std::string::npos ? token : token.substr(0, bar);
  const std::string imag = bar == std::string::npos ? token : token.substr(bar + 1);
  return {boost::lexical_cast<T>(real), boost::lexical_cast<T>(imag)};
}

// One setting of the file, converted before anything is written.
struct NumberWrite {
  double value;
};
struct ComplexWrite {
  double real;
  double imag;
};
struct VectorWrite {
  uint32_t type;
  std::optional<VectorSetting> vector;  // empty for a type code this version does not know
};
struct PlannedWrite {
  std::string path;
  std::string key;
  std::variant<NumberWrite, ComplexWrite, VectorWrite> value;
};

std::string childText(const pt::ptree& element, const std::string& child, const std::string& key) {
  const auto found = element.get_child_optional(child);
  if (!found) {
    QV_THROW(QVException("Complex setting '" + key + "' of the settings file has no '" + child + "' element."));
  }
  return found->data();
}

double wholeDouble(const std::string& text, const std::string& what) {
  try {
    return boost::lexical_cast<double>(text);
  } catch (const boost::bad_lexical_cast&) {
    QV_THROW(QVException("Setting '" + what + "' of the settings file: '" + quotedExcerpt(text) + "' is not a number."));
  }
}

uint32_t vectorTypeOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  uint32_t code = 0;
  if (in >> code && (in >> std::ws).eof()) return code;
  try {
    return static_cast<uint32_t>(stringToElementType(text));
  } catch (const QVException&) {
    QV_THROW(QVException("Setting '" + key + "' of the settings file has the unknown vectortype '" +
                         quotedExcerpt(text) + "'."));
  }
}

std::optional<double> numberOf(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value) || !(in >> std::ws).eof() || std::isnan(value)) return std::nullopt;
  return value;
}

std::optional<PlannedWrite> plan(const std::string& path, const std::string& key, const pt::ptree& element,
                                 const std::string& fileName) {
  if (element.get_child_optional("<xmlattr>.complextype")) {
    return PlannedWrite{path, key,
                        ComplexWrite{wholeDouble(childText(element, "real", key), key + ".real"),
                                     wholeDouble(childText(element, "imag", key), key + ".imag")}};
  }
  if (const auto type = element.get_optional<std::string>("<xmlattr>.vectortype")) {
    const uint32_t code = vectorTypeOf(*type, key);
    VectorWrite write{code, std::nullopt};
    if (code <= QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
      try {
        write.vector = parseVectorText(code, element.data());
      } catch (const QVException& e) {
        QV_THROW(QVException("Setting '" + key + "' of the settings file: " + e.what()));
      }
    }
    return PlannedWrite{path, key, std::move(write)};
  }
  if (const auto value = numberOf(element.data())) return PlannedWrite{path, key, NumberWrite{*value}};
  // A string setting is saved as nan and has nothing to load; any other text is a value lost.
  if (element.data() != "nan" && element.data() != "-nan") {
    QV_LOG(warning) << "Value '" << quotedExcerpt(element.data()) << "' of node " << path << " in settings file '"
                    << quotedExcerpt(fileName) << "' is not a number - not written.";
  }
  return std::nullopt;
}

// Warns once per setting of the file that the device did not list: a setting of another device
// type, or a file that was edited.
void warnUnused(const pt::ptree& element, const std::string& key, const std::set<std::string>& used,
                const std::string& device) {
  bool hasChildren = false;
  for (const auto& [name, child] : element) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    hasChildren = true;
    if (element.get_child_optional("<xmlattr>.complextype")) break;
    warnUnused(child, key.empty() ? name : key + "." + name, used, device);
  }
  const bool leaf = !hasChildren || element.get_child_optional("<xmlattr>.complextype");
  if (leaf && !key.empty() && used.count(key) == 0) {
    QV_LOG(warning) << "Setting '" << quotedExcerpt(key) << "' of the settings file is not a setting of " << device
                    << " - ignored.";
  }
}

void checkOptions(const pt::ptree& options, const DeviceType& type) {
  for (const auto& [name, child] : options) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    const std::string text = child.data();
    try {
      if (!type.options().contains(toDeviceOption(text))) {
        QV_LOG(warning) << "Current device does not have the option '" << quotedExcerpt(text)
                        << "' which is present in the settings file";
      }
    } catch (const QVException&) {
      const bool known = text.find("DEMOD") != std::string::npos || text.find("PLL") != std::string::npos ||
                         text == "BRIXOTA" || text == "BRIXOCA";
      if (!known) {
        QV_LOG(warning) << "Unknown option ('" << quotedExcerpt(text)
                        << "') found in the settings file. Consider upgrading to a newer Tessora version.";
      }
    }
  }
}

// The demodulator selection of an external reference must reach the device before its enable.
void orderExternalReferences(std::vector<std::string>& paths) {
  std::size_t position = 0;
  for (unsigned n = 0;; ++n) {
    const std::string enable = (boost::format("/EXTREFS/%1%/%2%") % n % "ENABLE").str();
    const std::string select = (boost::format("/EXTREFS/%1%/%2%") % n % "DEMODSELECT").str();
    const auto endsWith = [](const std::string& text, const std::string& end) {
      return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    std::size_t found = position;
    while (found < paths.size() && !endsWith(paths[found], enable)) ++found;
    if (found == paths.size()) return;
    for (std::size_t i = found; i < paths.size(); ++i) {
      if (endsWith(paths[i], select)) {
        std::swap(paths[found], paths[i]);
        break;
      }
    }
    position = found;
  }
}

void write(ClientSession& session, const PlannedWrite& write, bool last) {
  if (const auto* number = std::get_if<NumberWrite>(&write.value)) {
    try {
      if (last) {
        session.syncSetDouble(NodePath(write.path), number->value);
      } else {
        session.asyncSetDouble(NodePath(write.path), number->value);
      }
    } catch (const QVAPIException&) {
      QV_LOG(warning) << "Error setting the value '" << number->value << "' to the path '" << write.path
                      << "' - ignored.";
    }
  } else if (const auto* complex = std::get_if<ComplexWrite>(&write.value)) {
    session.setComplex(NodePath(write.path), complex->real, complex->imag);
  } else {
    const auto& vector = std::get<VectorWrite>(write.value);
    if (!vector.vector) {
      QV_LOG(error) << "Unsupported CoreVectorData type " << vector.type << " found while loading settings "
                    << write.path;
      return;
    }
    try {
      session.setVector(NodePath(write.path), vector.vector->bytes.data(), vector.vector->type,
                        vector.vector->count);
    } catch (const QVAPIException&) {
      QV_LOG(warning) << "Error writing vector setting to the path '" << write.path << "' - ignored.";
    }
  }
}

}  // namespace

boost::optional<const pt::ptree&> findSettingsNode(const pt::ptree& root, const std::string& key,
                                                   const std::string& attribute, const std::string& value) {
  const auto settings = root.get_child_optional("settings");
  if (!settings) return root.get_child_optional(pt::ptree::path_type(key, '/'));
  for (const auto& [name, child] : *settings) {
    if (name != key) continue;
    if (child.get<std::string>(pt::ptree::path_type("<xmlattr>/" + attribute, '/'), "unknown") == value) {
      return child;
    }
  }
  return boost::none;
}

std::string settingsKeyOfPath(const std::string& path, const std::string& device) {
  std::string key = lowerCase(path);
  const std::string prefix = "/" + device + "/";
  const std::size_t at = key.find(prefix);
  if (at != std::string::npos) key.erase(at, prefix.size());
  for (char& c : key) {
    if (c == '/') c = '.';
  }
  return boost::regex_replace(key, channelIndexRegex, "\\.ch$1");
}

std::string switchOffExpression(const DeviceType& type) {
  std::string expression = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const bool brixo = type.family() == DeviceFamily::Brixo;
  const bool pll = type.options().contains(DeviceOption::PLL);
  const bool pid = type.options().contains(DeviceOption::PID);
  if (brixo && pll) expression += "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  if (brixo && pid) expression += "|.*/PIDS/.*/ENABLE";
  if (!brixo && pid) expression += "|.*/PIDS/.*/ENABLE|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  if (type.options().contains(DeviceOption::IA)) expression += "|.*/IMPS/.*/ENABLE";
  if (type.options().contains(DeviceOption::BOX)) expression += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  return expression;
}

std::vector<double> parseDoubleList(const std::string& text) {
  VectorSetting vector;
  appendConverted<double>(vector, tokens(text), "double", [](const std::string& t) { return std::stod(t); });
  std::vector<double> out(vector.count);
  if (!out.empty()) std::memcpy(out.data(), vector.bytes.data(), vector.bytes.size());
  return out;
}

VectorSetting parseVectorText(uint32_t type, const std::string& text) {
  VectorSetting out;
  out.type = static_cast<QVVectorElementType_enum>(type);
  const auto parts = tokens(text);
  const auto readUnsigned = [](const std::string& t) { return std::stoul(t, nullptr, 10); };
  switch (type) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8:
      appendConverted<uint8_t>(out, parts, "uint8", [&](const std::string& t) { return uint8_t(readUnsigned(t)); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_UINT16:
      appendConverted<uint16_t>(out, parts, "uint16",
                                [&](const std::string& t) { return uint16_t(readUnsigned(t)); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_UINT32:
      appendConverted<uint32_t>(out, parts, "uint32",
                                [&](const std::string& t) { return uint32_t(readUnsigned(t)); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_UINT64:
      appendConverted<uint64_t>(out, parts, "uint64",
                                [](const std::string& t) { return uint64_t(std::stoull(t, nullptr, 10)); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_FLOAT:
      appendConverted<float>(out, parts, "float", [](const std::string& t) { return std::stof(t); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE:
      appendConverted<double>(out, parts, "double", [](const std::string& t) { return std::stod(t); });
      break;
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ:
      out.bytes.assign(text.begin(), text.end());
      out.bytes.push_back(0);
      out.count = out.bytes.size();
      break;
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      appendConverted<std::complex<float>>(out, parts, "complex_float", complexOf<float>);
      break;
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      appendConverted<std::complex<double>>(out, parts, "complex_double", complexOf<double>);
      break;
    default:
      QV_THROW(QVException("Unsupported vector element type " + std::to_string(type) + "."));
  }
  return out;
}

void setVectorFromText(uint32_t type, ClientSession& session, const std::string& path, const std::string& text) {
  if (type > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    QV_LOG(error) << "Unsupported CoreVectorData type " << type << " found while loading settings " << path;
    return;
  }
  const VectorSetting vector = parseVectorText(type, text);
  session.setVector(NodePath(path), vector.bytes.data(), vector.type, vector.count);
}

void applySettingsTree(ClientSession& session, const pt::ptree& deviceSettings, const std::string& device,
                       const std::string& fileName) {
  requireSettingsDeviceId(device);
  const DeviceType type = fetchDeviceType(session, device);

  const DeviceType saved(deviceSettings.get<std::string>("<xmlattr>.deviceType", "<unknown>"), std::string());
  if (!(saved == type)) {
    QV_LOG(warning) << "Current device type '" << type << "' does not match the one saved in the settings file: '"
                    << quotedExcerpt(saved.toString()) << "'";
  }
  const std::string serial = deviceSettings.get<std::string>("<xmlattr>.deviceSerial", "<unknown>");
  if (serial != device) {
    QV_LOG(warning) << "Current device serial '" << device << "' differs from the one saved in the settings file: '"
                    << quotedExcerpt(serial) << "'";
  }
  const auto options = deviceSettings.get_child_optional("options");
  if (!options) QV_THROW(QVException("The settings file's element of " + device + " has no 'options' element."));
  checkOptions(*options, type);
  // Checked before the switch-off: a file without settings must leave the device untouched.
  const auto nodes = deviceSettings.get_child_optional("nodes");
  if (!nodes) QV_THROW(QVException("The settings file's element of " + device + " has no 'nodes' element."));

  std::vector<std::string> paths = session.listNodes(NodePaths("/" + device), kSettingsListFlags);
  // Only the device's own tree is written, whatever the listing holds.
  const std::string prefix = "/" + device + "/";
  std::erase_if(paths, [&](const std::string& path) {
    const bool own = lowerCase(path).compare(0, prefix.size(), prefix) == 0 &&
                     path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
    if (!own) {
      QV_LOG(warning) << "Listed path '" << path << "' lies outside " << prefix << " - not written.";
    }
    return !own;
  });
  orderExternalReferences(paths);

  // Every value is converted before the first write, so that a file that does not convert ends
  // the load with the device untouched.
  std::vector<PlannedWrite> writes;
  std::set<std::string> used;
  for (const std::string& path : paths) {
    const std::string key = settingsKeyOfPath(path, device);
    const auto element = nodes->get_child_optional(key);
    if (!element) {
      QV_LOG(warning) << "Path '" << key << "' not found in settings file.";
      continue;
    }
    used.insert(key);
    if (auto planned = plan(path, key, *element, fileName)) writes.push_back(std::move(*planned));
  }
  warnUnused(*nodes, {}, used, device);

  const boost::regex switchOff(switchOffExpression(type), boost::regex::perl | boost::regex::icase);
  for (const std::string& path : paths) {
    if (boost::regex_match(path, switchOff)) session.asyncSetInt(NodePath(path), 0);
  }
  session.sync();
  for (const PlannedWrite& planned : writes) {
    write(session, planned, planned.path == paths.back());
  }
  session.sync();
}

}  // namespace quvane
