#include "quvane/kadrel_compiler/compile_kadrel.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <boost/filesystem/path.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "quvane/foundation/device_option.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/kadrel_builtins/node_register_maps.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"

namespace json = boost::json;

namespace quvane::kadrel {
namespace {

constexpr size_t kMaxJsonDepth = 32;

[[noreturn]] void refuse(const std::string& text) {
  QV_THROW(QVException(text, QV_ERROR_INVALID_ARGUMENT));
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

json::object parseKeywordObject(const std::string& text) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  json::error_code error;
  json::value value = json::parse(text, error, json::storage_ptr(), options);
  if (error || !value.is_object()) refuse("Sequencer keyword arguments must be a valid JSON object.");
  return std::move(value.as_object());
}

SequencerType parseSequencer(const json::object& keywords) {
  const json::value* value = keywords.if_contains("sequencer");
  if (value == nullptr) return sequencer_type::kAuto;
  const std::string word = value->is_string() ? upperCase(std::string(value->get_string())) : std::string();
  if (word == "QA") return sequencer_type::kQa;
  if (word == "SG") return sequencer_type::kSg;
  if (word == "AUTO") return sequencer_type::kAuto;
  refuse("'sequencer' must be one of 'qa', 'sg', or 'auto'.");
}

// A present key must hold a string; `message` says so otherwise.
const json::string* stringArgument(const json::object& keywords, const char* key, const char* message) {
  const json::value* value = keywords.if_contains(key);
  if (value == nullptr) return nullptr;
  if (!value->is_string()) refuse(message);
  return &value->get_string();
}

std::string defaultWavePath() {
  const std::string app = "WebServer";
  return (boost::filesystem::path(appFolderPath(app, qvFolder(app, 0), "")) / "awg" / "waves").string();
}

// Joined with "/" unless one side brings it; an empty entry is the wave path itself and an empty
// wave path adds no separator, so that no entry turns into an absolute path by accident.
std::string joinWavePath(const std::string& wavePath, const std::string& entry) {
  if (entry.empty()) return wavePath;
  if (wavePath.empty() || wavePath.back() == '/' || entry.front() == '/') return wavePath + entry;
  return wavePath + '/' + entry;
}

std::vector<std::string> splitWaveforms(const std::string& list, const std::string& wavePath) {
  std::vector<std::string> files;
  size_t begin = 0;
  while (true) {
    const size_t end = list.find(';', begin);
    files.push_back(joinWavePath(wavePath, list.substr(begin, end == std::string::npos ? end : end - begin)));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return files;
}

// The cores of a device are those its register table names under the prefix of its ELF node
// ("awgs/", "qachannels/", "sgchannels/"): an index past them compiles for a core that no device has.
void checkCoreIndex(const AwgDeviceProps& props, const std::string& deviceType, uint64_t index) {
  static const std::string device = "/$device$/";
  const size_t placeholder = props.elfDataPath.find("$index$");
  if (!props.elfDataPath.starts_with(device) || placeholder == std::string::npos) return;
  const std::string prefix = props.elfDataPath.substr(device.size(), placeholder - device.size());
  const uint64_t cores = registerTableCoreCount(static_cast<int>(props.type), prefix);
  if (cores == 0 || index < cores) return;
  refuse("The AWG core index " + std::to_string(index) + " is out of range: " + deviceType + " has the cores 0 to " +
         std::to_string(cores - 1) + ".");
}

bool reportsAnError(const AWGCompilerImpl& impl) {
  return !impl.assembler->getErrorText().empty() ||
         std::any_of(impl.messages.begin(), impl.messages.end(),
                     [](const CompilerMessage& message) { return message.type == CompilerMessage::Error; });
}

}  // namespace

KadrelCompileArguments parseKadrelCompileArguments(std::string deviceType, std::string options,
                                                   const std::string& keywordArguments) {
  const json::object keywords = parseKeywordObject(keywordArguments);
  KadrelCompileArguments arguments;
  arguments.sequencer = parseSequencer(keywords);

  deviceType = upperCase(std::move(deviceType));
  options = upperCase(std::move(options));
  const quvane::DeviceType type(deviceType, options);
  arguments.props = makeAwgDeviceProps(type, arguments.sequencer);
  arguments.deviceOptions = splitDeviceOptions(options);

  arguments.fileName = "output";
  arguments.wavePath = defaultWavePath();

  arguments.sampleRate = std::numeric_limits<double>::quiet_NaN();
  const json::value* sampleRate = keywords.if_contains("samplerate");
  if (type.isOfFamily(DeviceFamily::Evrano)) {
    if (sampleRate == nullptr) refuse("'samplerate' is mandatory for EVRANO.");
    if (!sampleRate->is_double()) refuse("'samplerate' must be a floating point value.");
    arguments.sampleRate = sampleRate->get_double();
  } else if (sampleRate != nullptr && !sampleRate->is_null()) {
    refuse("'samplerate' is relevant for EVRANO only.");
  }

  if (const json::string* name = stringArgument(keywords, "filename", "'filename' must be a valid string.")) {
    arguments.fileName = std::string(*name);
  }
  if (const json::string* path = stringArgument(keywords, "wavepath", "'wavepath' must be a string.")) {
    arguments.wavePath = std::string(*path);
  }
  if (const json::string* list = stringArgument(keywords, "waveforms", "'waveforms' must be a string.")) {
    arguments.waveforms = splitWaveforms(std::string(*list), arguments.wavePath);
  }
  // Without a list the loader scans the wave folder.
  if (arguments.waveforms.empty()) arguments.waveforms.push_back(arguments.wavePath);
  return arguments;
}

AWGCompilerConfig makeKadrelCompileConfig(const KadrelCompileArguments& arguments, uint64_t index) {
  AWGCompilerConfig config;
  config.deviceType = arguments.props.type;
  config.sampleFormat = static_cast<int32_t>(arguments.props.sampleFormat);
  config.sampleRate = arguments.sampleRate;
  config.entryAddress = arguments.props.entryAddress;
  config.maxPlayChannels = 2;
  config.maxIndexedPlayChannels = 4;
  config.noWaveformCache = arguments.props.noWaveformCache;
  config.fifoPlay = arguments.props.type == awg_type::kEvrano;
  config.coreCount = 1;
  config.awgIndex = index;
  config.coreIndex = 0;
  config.deviceOptions = arguments.deviceOptions;
  config.optimizerOptions = 255;
  config.debugFlags = 0;
  config.maxUnrollIterations = 131072;
  config.annotateListing = false;
  config.timingReport = false;
  config.compressSources = false;
  config.waveCacheSize = 0;
  config.waveCacheDirectory.clear();
  config.maxImageSize = arguments.props.maxElfSize;
  return config;
}

std::pair<std::string, std::string> compileKadrel(const std::string& source, std::string deviceType,
                                                  std::string options, uint64_t index,
                                                  const std::string& keywordArguments) {
  const std::string model = upperCase(deviceType);
  const KadrelCompileArguments arguments =
      parseKadrelCompileArguments(std::move(deviceType), std::move(options), keywordArguments);
  checkCoreIndex(arguments.props, model, index);
  const AWGCompilerConfig config = makeKadrelCompileConfig(arguments, index);
  AWGCompiler compiler(config);
  std::string failure;
  try {
    compiler.loadWaveforms(arguments.waveforms);
    compiler.compileString(source);
    std::string image = compiler.writeToString(arguments.fileName, 3);
    // A compile that reported errors writes no image: that is a failure, not an empty success.
    if (image.empty()) QV_THROW(QVAWGCompilerException("The compilation reported errors; no image was written."));
    image.resize((image.size() + 3) / 4 * 4, '\0');
    json::object extra;
    extra["messages"] = compiler.getMessages();
    extra["maxelfsize"] = static_cast<uint64_t>(arguments.props.maxElfSize);
    return {std::move(image), json::serialize(extra)};
  } catch (const QVAWGCompilerException& e) {
    // The messages tell why a program with errors failed; a failure after them (an image the
    // device would not take, a waveform file that changed) is told by its own text.
    failure = compiler.getMessages();
    if (failure.empty()) {
      failure = e.what();
    } else if (!reportsAnError(compiler.impl())) {
      failure += AWGCompilerImpl::formatMessage(CompilerMessage{CompilerMessage::Error, 0, e.what()});
    }
  }
  QV_THROW(QVException("Compilation failed: " + failure));
}

}  // namespace quvane::kadrel
