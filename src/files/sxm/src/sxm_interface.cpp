#include "quvane/files_sxm/sxm_interface.hpp"

#include <algorithm>
#include <bit>
#include <concepts>

#include "quvane/foundation/scope_guard.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "sxm_file.hpp"

namespace quvane {

namespace detail {

namespace {

/// A value as a single-precision float with its bytes most significant first.
uint32_t pixel(double value) {
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap32(bits);
  } else {
    return bits;
  }
}

/// Channels of a node type, in image order, and the values of one sample in that order. The
/// angle channels hold radians and say so.
template <typename T>
struct SxmChannels;

template <>
struct SxmChannels<CoreDemodSample> {
  static const SxmChannelList& list() {
    static const SxmChannelList channels{{"auxin0", "V"}, {"auxin1", "V"}, {"freq", "Hz"}, {"phase", "deg"},
                                         {"phi", "rad"},  {"r", "-"},      {"x", "-"},     {"y", "-"}};
    return channels;
  }
  template <typename Emit>
  static void values(const CoreDemodSample& s, Emit&& emit) {
    emit(0, s.auxin0), emit(1, s.auxin1), emit(2, s.frequency), emit(3, s.phase);
    emit(4, s.theta()), emit(5, s.r()), emit(6, s.x), emit(7, s.y);
  }
};

template <>
struct SxmChannels<CoreDouble> {
  static const SxmChannelList& list() {
    static const SxmChannelList channels{{"val", "-"}};
    return channels;
  }
  template <typename Emit>
  static void values(const CoreDouble& s, Emit&& emit) {
    emit(0, s.value);
  }
};

template <>
struct SxmChannels<CoreScopeWave> {
  static const SxmChannelList& list() { return SxmChannels<CoreDouble>::list(); }
};

template <>
struct SxmChannels<CoreImpedanceSample> {
  static const SxmChannelList& list() {
    static const SxmChannelList channels{{"freq", "Hz"},  {"phase", "deg"}, {"real", "ohm"}, {"image", "ohm"},
                                         {"abs", "ohm"},  {"phi", "rad"},   {"param0", "-"}, {"param1", "-"},
                                         {"drive", "-"},  {"bias", "-"}};
    return channels;
  }
  template <typename Emit>
  static void values(const CoreImpedanceSample& s, Emit&& emit) {
    emit(0, s.frequency), emit(1, s.phase), emit(2, s.realz), emit(3, s.imagz), emit(4, s.absz());
    emit(5, s.phasez()), emit(6, s.param0), emit(7, s.param1), emit(8, s.drive), emit(9, s.bias);
  }
};

/// Reverses each complete row of every backward image; values past the last complete row (an
/// incomplete row, or values beyond the grid) stay as recorded.
void mirrorBackwardImages(std::vector<std::vector<uint32_t>>& buffers, uint64_t columns, uint64_t rows) {
  for (size_t b = 1; b < buffers.size(); b += 2) {
    std::vector<uint32_t>& image = buffers[b];
    for (uint64_t r = 0; r < rows && (r + 1) * columns <= image.size(); ++r) {
      std::reverse(image.begin() + static_cast<std::ptrdiff_t>(r * columns),
                   image.begin() + static_cast<std::ptrdiff_t>((r + 1) * columns));
    }
  }
}

}  // namespace

/// Turns the gridded chunks of one node into scan files; types without images do nothing.
class WriteNodeToSxm : CoreNodeVisitor {
 public:
  WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file)
      : directory_(std::move(directory)), file_(std::move(file)) {}

  void write(QvNode& node) {
    file_->setDirectory(directory_);
    ScopeGuard closeFile([this] { file_->close(); });
    node.accept(*this);
  }

 private:
  void visit(qvData<CoreDemodSample>& node) override { writeChunks(node); }
  void visit(qvData<CoreDouble>& node) override { writeChunks(node); }
  void visit(qvData<CoreScopeWave>& node) override { writeChunks(node); }
  void visit(qvData<CoreImpedanceSample>& node) override { writeChunks(node); }

  template <typename T>
  void writeChunks(qvData<T>& node) {
    const SxmChannelList& channels = SxmChannels<T>::list();
    for (const auto& chunk : node.chunkList()) {
      const ChunkHeader& header = *chunk->header;
      if (chunk->samples.empty() || header.grid_columns == 0 || header.grid_rows == 0) {
        continue;
      }
      file_->openBinary();
      file_->writeHeader(header, channels);
      std::vector<std::vector<uint32_t>>& buffers = file_->imageBuffers;
      buffers.resize(2 * channels.size());
      for (std::vector<uint32_t>& buffer : buffers) {
        buffer.clear();
      }
      collect(chunk->samples, header, buffers);
      file_->finishImages();
    }
  }

  template <typename Samples>
  static void collect(const Samples& samples, const ChunkHeader& header, std::vector<std::vector<uint32_t>>& buffers) {
    using T = typename Samples::value_type;
    const uint64_t columns = header.grid_columns;
    if (header.grid_direction == 2) {
      uint64_t column = 0;
      size_t backward = 0;
      for (const T& sample : samples) {
        SxmChannels<T>::values(sample, [&](size_t c, double v) { buffers[2 * c + backward].push_back(pixel(v)); });
        if (++column == columns) {
          column = 0;
          backward ^= 1;
        }
      }
      return;
    }
    for (const T& sample : samples) {
      SxmChannels<T>::values(sample, [&](size_t c, double v) {
        const uint32_t word = pixel(v);
        buffers[2 * c].push_back(word);
        buffers[2 * c + 1].push_back(word);
      });
    }
    mirrorBackwardImages(buffers, columns, header.grid_rows);
  }

  template <typename Samples>
    requires std::same_as<typename Samples::value_type, CoreScopeWave>
  static void collect(const Samples& waves, const ChunkHeader& header, std::vector<std::vector<uint32_t>>& buffers) {
    const uint64_t columns = header.grid_columns;
    for (const CoreScopeWave& wave : waves) {
      // Integer samples in their raw units, as the other formats keep them.
      wave.withSamples([&](auto values) {
        for (size_t i = 0; i < values.size(); ++i) {
          const uint32_t word = pixel(static_cast<double>(values[i]));
          if (header.grid_direction == 2) {
            buffers[i < columns ? 0 : 1].push_back(word);
          } else {
            buffers[0].push_back(word);
            buffers[1].push_back(word);
          }
        }
      });
    }
    if (header.grid_direction != 2) {
      mirrorBackwardImages(buffers, columns, header.grid_rows);
    }
  }

  std::string directory_;
  std::shared_ptr<SxmFile> file_;
};

/// Whether a node holds what scan files take: a chunk of samples on a grid, of a type with images.
class SxmContent : CoreNodeVisitor {
 public:
  static bool of(QvNode& node) {
    SxmContent content;
    node.accept(content);
    return content.found_;
  }

 private:
  void visit(qvData<CoreDemodSample>& node) override { find(node); }
  void visit(qvData<CoreDouble>& node) override { find(node); }
  void visit(qvData<CoreScopeWave>& node) override { find(node); }
  void visit(qvData<CoreImpedanceSample>& node) override { find(node); }

  template <typename T>
  void find(qvData<T>& node) {
    found_ = std::any_of(node.chunkList().begin(), node.chunkList().end(), [](const auto& chunk) {
      return !chunk->samples.empty() && chunk->header && chunk->header->grid_columns != 0 &&
             chunk->header->grid_rows != 0;
    });
  }

  bool found_ = false;
};

}  // namespace detail

SxmInterface::SxmInterface(std::string directory, std::string baseName, uint64_t sequence, uint64_t firstFileIndex)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      sequence_(sequence),
      firstFileIndex_(firstFileIndex) {}

SxmInterface::~SxmInterface() = default;

uint64_t SxmInterface::write(CoreNodeTree& tree) {
  uint64_t result = 0;
  for (auto& [path, node] : tree) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '.', '_');
    std::shared_ptr<detail::SxmFile>& file = files_[key];
    if (!file) {
      file = std::make_shared<detail::SxmFile>(key, directory_, baseName_);
    }
    file->startSequence(sequence_);
    uint64_t& nextFree = nextFreeIndex_.try_emplace(makePathFileName(key), firstFileIndex_).first->second;
    file->setFileIndex(nextFree);
    if (node) {
      // Noted even when the write fails, so that a later node never replaces a finished file.
      ScopeGuard noteIndex([&] { nextFree = file->fileIndex(); });
      detail::WriteNodeToSxm(directory_, file).write(*node);
      result = std::max<uint64_t>(result, node->chunks());
    }
  }
  return result;
}

uint64_t SxmInterface::bytesWritten() const {
  uint64_t total = 0;
  for (const auto& [key, file] : files_) {
    total += file->bytesWritten();
  }
  return total;
}

namespace {

class SxmSaveWriter : public SaveWriter {
 public:
  explicit SxmSaveWriter(const SaveWriterSettings& s) : sxm_(s.folder, s.baseName, s.sequence, s.chunkOffset) {}

  uint64_t write(CoreNodeTree& tree, const std::string&) override { return sxm_.write(tree); }
  uint64_t bytesWritten() const override { return sxm_.bytesWritten(); }
  void setSequenceNumber(uint64_t sequence) override { sxm_.setSequence(sequence); }
  void setFolder(const std::string& folder) override { sxm_.setDirectory(folder); }

 private:
  SxmInterface sxm_;
};

}  // namespace

std::unique_ptr<SaveWriter> makeSxmSaveWriter(const SaveWriterSettings& settings) {
  return std::make_unique<SxmSaveWriter>(settings);
}

void installSxmSaveWriter() {
  installSaveWriter(SaveFileFormat::Sxm, makeSxmSaveWriter);
  installSaveWriterScope(SaveFileFormat::Sxm,
                         {detail::SxmContent::of, "grids of demodulator samples, impedance samples, scope waves or values"});
}

}  // namespace quvane
