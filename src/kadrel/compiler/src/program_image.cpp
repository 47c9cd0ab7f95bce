// The program image: waveforms, machine words and the metadata sections, in the order and with
// the bytes the instrument and the image readers expect.
#include "quvane/kadrel_compiler/program_image.hpp"

#include <zlib.h>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"
#include "quvane/kadrel_waves/wave_memory.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::uint32_t kCompressionStep = 32768;

// A stream's target of a fixed size in memory that is not its own; a byte past the end fails the
// stream.
class FixedRoom : public std::streambuf {
 public:
  FixedRoom(char* begin, std::size_t size) { setp(begin, begin + size); }
  std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }
};

std::string compactJson(const boost::property_tree::ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

// A JSON list of texts; a node without children, so an empty list writes as "".
template <class Texts>
boost::property_tree::ptree listNode(const Texts& texts) {
  boost::property_tree::ptree list;
  for (const auto& text : texts) {
    boost::property_tree::ptree entry;
    entry.put_value(text);
    list.push_back({"", entry});
  }
  return list;
}

// Little-endian bytes of 32-bit values, whatever the host's order.
template <class Word>
std::vector<std::uint8_t> littleEndian(const std::vector<Word>& words) {
  static_assert(sizeof(Word) == 4);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (const Word word : words) {
    const auto value = static_cast<std::uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

void addSection(ElfWriter& writer, const std::string& name, const void* bytes, std::size_t count) {
  writer.addDataSection(bytes, static_cast<std::uint32_t>(count), name);
}
void addSection(ElfWriter& writer, const std::string& name, const std::string& text) {
  addSection(writer, name, text.data(), text.size());
}
void addSection(ElfWriter& writer, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  addSection(writer, name, bytes.data(), bytes.size());
}

}  // namespace

std::string compressText(const std::string& text, const std::string& destination) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) {
    throw QVAWGCompilerException(ErrorMessages::format(30, destination));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string result;
  int status = Z_OK;
  do {
    char buffer[kCompressionStep];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = kCompressionStep;
    status = deflate(&stream, Z_FINISH);
    result.append(buffer, kCompressionStep - stream.avail_out);
  } while (status == Z_OK);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw QVAWGCompilerException(ErrorMessages::format(30, destination));
  }
  return result;
}

std::string targetGeneration(std::uint32_t deviceType) {
  switch (deviceType) {
    case EVRANO: return "belmir";
    case FENVIKQA:
    case FENVIKSG:
    case FENVIKQC: return "sorvaj";
    default: return "tarvok";
  }
}

std::string generationTag(std::uint32_t deviceType) { return targetGeneration(deviceType).substr(0, 4); }

std::string makeArgumentsJson(const std::string& destination, const std::string& sourceFile,
                              const std::vector<std::string>& waveformArguments) {
  boost::property_tree::ptree tree;
  tree.put("destination", destination);
  if (!sourceFile.empty()) tree.put("source", sourceFile);
  tree.add_child("waves", listNode(waveformArguments));
  return compactJson(tree);
}

std::string makeVersionJson(std::uint32_t deviceType, std::int32_t bitstreamRevision,
                            std::int32_t triggerMode, const std::set<std::string>& requiredOptions) {
  boost::property_tree::ptree tree;
  tree.put("compiler", Version::current().toPacked());
  tree.put("target", targetGeneration(deviceType));
  tree.put("bitstream", bitstreamRevision);
  if (triggerMode == 1) tree.put("external_triggering", "dio");
  if (triggerMode == 2) tree.put("external_triggering", "qsync");
  if (!requiredOptions.empty()) tree.add_child("required_options", listNode(requiredOptions));
  return compactJson(tree);
}

std::array<std::uint32_t, 4> makeVersionBin(std::uint32_t deviceType, std::int32_t bitstreamRevision) {
  const std::string tag = generationTag(deviceType);
  std::uint32_t tagWord = 0;
  for (std::size_t i = 0; i < 4; ++i) tagWord |= std::uint32_t{static_cast<std::uint8_t>(tag[i])} << (8 * i);
  return {Version::current().toPacked(), tagWord, static_cast<std::uint32_t>(bitstreamRevision), 0};
}

void writeWavesToElfMapped(const AWGCompilerConfig& config, const std::shared_ptr<Wavetable>& wavetable,
                           ElfWriter& writer) {
  const auto format = static_cast<SampleFormat>(config.sampleFormat);
  wavetable->forEachWaveform(
      [&](const WaveformPtr& waveform) { writer.addWaveform(waveform, format, true, 0); },
      Wavetable::orderIndex);
}

void writeWavesToElfAbsolute(const AWGCompilerConfig& config, const std::shared_ptr<Wavetable>& wavetable,
                             ElfWriter& writer) {
  const auto format = static_cast<SampleFormat>(config.sampleFormat);
  std::uint32_t next = wavetable->dataStart;
  wavetable->forEachWaveform(
      [&](const WaveformPtr& waveform) {
        if (!waveform->markedForLoad || waveform->signal.length == 0) return;
        const std::uint32_t gap = (waveform->address - next) & (0U - waveform->alignment);
        const auto raw = writer.addWaveform(waveform, format, false, gap);
        next = waveform->address + static_cast<std::uint32_t>(raw->getSize());
      },
      Wavetable::orderAddress);
}

std::optional<ElfWriter> AWGCompilerImpl::buildImage(const std::string& destination) const {
  if (compiler.parserContext.hasError() || compiler.errorFlag) return std::nullopt;
  const auto& words = assembler->getMachineCode();
  if (words.empty()) throw QVAWGCompilerException(ErrorMessages::text(42));

  ElfWriter writer(2);
  writer.setEntryAddress(config.entryAddress);
  if (deviceConstants.mappedWaveforms()) {
    writeWavesToElfMapped(config, wavetable, writer);
  } else {
    writeWavesToElfAbsolute(config, wavetable, writer);
  }
  // The program follows the waveforms the allocation placed.
  writer.setEntryAddress(wavetable->nextAddress);
  writer.addCodeSection(words);

  addSection(writer, ".filename", boost::filesystem::path(destination).filename().string());
  addSection(writer, ".c", config.compressSources ? compressText(source, destination) : source);
  addSection(writer, ".asm", config.compressSources ? compressText(listing, destination) : listing);
  addSection(writer, ".linenr", littleEndian(compiler.getLineNumberTable(0)));
  addSection(writer, ".nodes", littleEndian(compiler.getNodeList()));
  const auto channels = compiler.getChannels();
  addSection(writer, ".channels",
             littleEndian(std::vector<std::uint32_t>{static_cast<std::uint32_t>(channels.at(0)),
                                                     static_cast<std::uint32_t>(channels.at(1))}));
  if (!std::isnan(config.sampleRate) && compiler.requiresSampleRate()) {
    const auto rate = static_cast<float>(config.sampleRate);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    addSection(writer, ".required_sample_rate", littleEndian(std::vector<std::uint32_t>{bits}));
  }
  addSection(writer, ".timing", compiler.getTimingReportJson());
  addSection(writer, ".waveforms", wavetable->getJsonIndex(static_cast<SampleFormat>(config.sampleFormat)));
  addSection(writer, ".arguments", makeArgumentsJson(destination, sourceFile, waveformArguments));
  const std::int32_t triggerMode = builtins ? builtins->triggerSource : 0;
  const std::set<std::string> noOptions;
  addSection(writer, ".version_json",
             makeVersionJson(config.deviceType, deviceConstants.bitstreamRevision(), triggerMode,
                             builtins ? builtins->requiredOptions : noOptions));
  const auto version = makeVersionBin(config.deviceType, deviceConstants.bitstreamRevision());
  addSection(writer, ".version_bin", littleEndian(std::vector<std::uint32_t>(version.begin(), version.end())));

  // An image the device does not take is no result: refused before a byte of it is written.
  const std::uint64_t size = writer.imageSize();
  const std::uint64_t limit = imageLimit(config.deviceType, config.maxImageSize);
  if (size > limit) {
    throw QVAWGCompilerException("the program image would have " + std::to_string(size) +
                                 " bytes, more than the device takes (" + std::to_string(limit) + ")");
  }
  return writer;
}

void AWGCompilerImpl::writeToStream(std::ostream& stream, const std::string& destination) const {
  std::optional<ElfWriter> writer = buildImage(destination);
  if (writer && !writer->save(stream)) throw QVAWGCompilerException(ErrorMessages::format(144, destination));
}

std::size_t AWGCompilerImpl::writeInto(const std::string& destination, const ImageRoom& room) const {
  std::optional<ElfWriter> writer = buildImage(destination);
  if (!writer) return 0;
  // The image once, in the caller's memory: a stream grown by doubling would hold a large image up
  // to three times over, and a copy out of it twice.
  const auto size = static_cast<std::size_t>(writer->imageSize());
  FixedRoom target(room(size), size);
  std::ostream stream(&target);
  if (!writer->save(stream) || target.written() != size) {
    throw QVAWGCompilerException(ErrorMessages::format(144, destination));
  }
  return size;
}

std::string AWGCompilerImpl::writeToString(const std::string& destination) const {
  std::string image;
  writeInto(destination, [&](std::size_t bytes) {
    image.resize(bytes);
    return image.data();
  });
  return image;
}

void AWGCompilerImpl::writeToFile(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  writeToStream(file, path);
}

}  // namespace quvane::kadrel
