#include "quvane/kadrel_compiler/waveform_loading.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_waves/elf_reader.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

namespace fs = boost::filesystem;

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path.string(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the loader writes to standard error while it lives.
class ErrorCapture {
 public:
  ErrorCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~ErrorCapture() { std::cerr.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

class AnswerAfter : public CancelCallback {
 public:
  explicit AnswerAfter(int falseAnswers) : remaining(falseAnswers) {}
  bool cancel() override {
    ++asked;
    return remaining-- <= 0;
  }
  int remaining;
  int asked = 0;
};

class WaveformLoadingTest : public ::testing::Test {
 protected:
  void load(const std::vector<std::string>& paths, std::weak_ptr<CancelCallback> cancel = {}) {
    loadWaveformFiles(paths, table, cacheDir, cancel, arguments);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const WaveformPtr& waveform : table.waveforms) result.push_back(waveform->name);
    std::sort(result.begin(), result.end());
    return result;
  }
  std::string file(const std::string& name) const { return (dir.path() / name).string(); }

  test::TempDir dir;
  DeviceConstants constants = getDeviceConstants(FENVIKSG);
  Wavetable table{constants, 0, 0, ""};
  std::string cacheDir;
  std::vector<std::string> arguments;
};

struct BinaryCase {
  std::vector<uint8_t> bytes;
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  uint8_t channelMarkers;
};

TEST(BinaryWaveformTest, WordsDecodeToSamplesAndMarkers) {
  const std::vector<BinaryCase> cases = {
      {{0xFC, 0x7F, 0x01, 0x80}, {32764 / 32767.0, -32768 / 32767.0}, {0, 1}, 1},
      {{0x03, 0x00}, {0.0}, {3}, 3},
      {{}, {}, {}, 0},
      {{0x55}, {}, {}, 0},
      {{0x06, 0x00, 0x05, 0x00, 0x77}, {4 / 32767.0, 4 / 32767.0}, {2, 1}, 3},
  };
  test::TempDir dir;
  for (const BinaryCase& c : cases) {
    const fs::path path = dir.path() / "wave.bin";
    writeBytes(path, c.bytes);
    const Signal signal = readBinaryWaveform(path.string(), 64);
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(signal.samples, c.samples);
    EXPECT_EQ(signal.markers, c.markers);
    EXPECT_EQ(signal.markerBits, std::vector<uint8_t>{c.channelMarkers});
    EXPECT_EQ(signal.channels, 1);
    EXPECT_EQ(signal.length, c.samples.size());
    EXPECT_FALSE(signal.placeholder);
  }
}

TEST(BinaryWaveformTest, FilesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  test::TempDir dir;
  const fs::path path = dir.path() / "wave.bin";
  writeBytes(path, std::vector<uint8_t>(64, 0x04));
  EXPECT_EQ(readBinaryWaveform(path.string(), 64).length, 32u);
  writeBytes(path, std::vector<uint8_t>(65, 0x04));
  try {
    readBinaryWaveform(path.string(), 64);
    ADD_FAILURE() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()),
              "waveform file '" + path.string() + "' has 65 bytes, more than the device can hold (64)");
  }
}

// Used memory of the process, in KiB, as the kernel counts it.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(WaveformLoadingTest, SparseFilesLargerThanTheDeviceCostNothing) {
  // The largest image of each device type (the image's signed 32-bit byte counts below it), one
  // byte more; the files take no disk space.
  const struct {
    uint32_t deviceType;
    uint64_t limit;
    uint64_t image;
  } cases[] = {{CATRELLI, 0x10000000, 0x10000000},
               {CATRELQA, 0x10000000, 0x10000000},
               {EVRANO, 0x7FFFFFFF, 0x80000000},
               {FENVIKSG, 0x7FFFFFFF, 0x80000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceType);
    EXPECT_EQ(waveformFileLimit(c.deviceType), c.image);
    const DeviceConstants device = getDeviceConstants(c.deviceType);
    Wavetable wavetable{device, 0, 0, ""};
    const std::string path = file("huge.bin");
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, c.limit + 1);
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    try {
      loadWaveformFiles({path}, wavetable, "", {}, arguments);
      ADD_FAILURE() << "no exception";
    } catch (const QVAWGCompilerException& e) {
      EXPECT_EQ(std::string(e.what()), "waveform file '" + path + "' has " + std::to_string(c.limit + 1) +
                                           " bytes, more than the device can hold (" + std::to_string(c.limit) + ")");
    }
    EXPECT_LT(residentKiB() - before, 64 * 1024);
    EXPECT_TRUE(wavetable.waveforms.empty());
  }
}

// A file whose words could never fit a FENVIKSG's wave memory is not decoded; the program meets
// the reason where it uses the waveform. The other types stream from their waveform memory.
TEST_F(WaveformLoadingTest, FilesPastTheWaveMemoryAreRefusedWhereUsedWithoutBeingRead) {
  const std::string path = file("huge.bin");
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, 64u << 20);
  for (const uint32_t deviceType : {FENVIKSG, EVRANO}) {
    SCOPED_TRACE(deviceType);
    const DeviceConstants device = getDeviceConstants(deviceType);
    Wavetable wavetable{device, 0, 0, ""};
    const long before = residentKiB();
    loadWaveformFiles({path}, wavetable, "", {}, arguments);
    const WaveformPtr waveform = wavetable.getWaveform("huge");
    ASSERT_NE(waveform, nullptr);
    if (deviceType == FENVIKSG) {
      EXPECT_LT(residentKiB() - before, 16 * 1024);
      EXPECT_EQ(waveform->signal.length, 0u);
      try {
        wavetable.loadWaveformFile(waveform);
        ADD_FAILURE() << "no exception";
      } catch (const WavetableException& e) {
        EXPECT_EQ(std::string(e.what()), "waveform file '" + path +
                                             "' has 33554432 samples and needs 67108864 bytes of wave memory, more "
                                             "than the device's 393216; its samples were not read");
      }
    } else {
      // Read only where the program uses it, and played, its samples stay in the file.
      EXPECT_LT(residentKiB() - before, 16 * 1024);
      EXPECT_EQ(waveform->signal.length, 0u);
      EXPECT_NO_THROW(wavetable.openWaveformFile(waveform));
      EXPECT_EQ(waveform->signal.length, 33554432u);
      EXPECT_TRUE(waveform->signal.samples.empty());
      EXPECT_LT(residentKiB() - before, 16 * 1024);
    }
  }
}

// Samples that alone fill the program image the device takes are refused where used, unread,
// whatever the family; any fewer are left to the compile's check of the whole image. No file is
// read before the program uses it.
TEST_F(WaveformLoadingTest, FilesWhoseSamplesFillTheImageAreRefusedWhereUsedWithoutBeingRead) {
  const struct {
    uint32_t deviceType;
    uint64_t maxImageSize;  // as the device's properties give it; 0: the type's largest
    uint64_t size;
    uint64_t refusedAt;  // the image bound the refusal names, 0 for none
  } cases[] = {
      {CATRELLI, 0x10000000, 0x10000000, 0x10000000},  {CATRELLI, 0x10000000, 0x0FFFFFFE, 0},
      {CATRELQA, 0, 0x10000000, 0x10000000},           {EVRANO, 0x10000000, 0x10000000, 0x10000000},
      {EVRANO, 0x10000000, 300u << 20, 0x10000000},    {EVRANO, 0x80000000, 300u << 20, 0},
      {FENVIKQA, 0x80000000, 0x10000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.deviceType) + " " + std::to_string(c.maxImageSize) + " " + std::to_string(c.size));
    const DeviceConstants device = getDeviceConstants(c.deviceType);
    Wavetable wavetable{device, 0, 0, ""};
    wavetable.maxImageSize = c.maxImageSize;
    const std::string path = file("big.bin");
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, c.size);
    const long before = residentKiB();
    loadWaveformFiles({path}, wavetable, "", {}, arguments);
    EXPECT_LT(residentKiB() - before, 16 * 1024);
    const WaveformPtr waveform = wavetable.getWaveform("big");
    ASSERT_NE(waveform, nullptr);
    EXPECT_EQ(waveform->signal.length, 0u);
    const std::string refusal = c.refusedAt == 0 ? std::string()
                                                 : "waveform file '" + path + "' has " + std::to_string(c.size / 2) +
                                                       " samples and needs " + std::to_string(c.size) +
                                                       " bytes of the program image, which holds less than " +
                                                       std::to_string(c.refusedAt) +
                                                       " on this device; its samples were not read";
    EXPECT_EQ(waveform->file->refusal, refusal);
  }
}

TEST_F(WaveformLoadingTest, FolderGivesItsRegularFilesByExtension) {
  writeBytes(file("pulse.bin"), {0xFC, 0x7F, 0x01, 0x80});
  writeBytes(file("ramp.wave"), {0x03, 0x00});
  writeBytes(file("table.csv"), {'1', '\n'});
  writeBytes(file("two.dots.txt"), {'1', '\n'});
  writeBytes(file("LOUD.CSV"), {'1', '\n'});
  writeBytes(file("notes.md"), {'x'});
  writeBytes(file("noextension"), {'x'});
  fs::create_directory(dir.path() / "sub");
  writeBytes(dir.path() / "sub" / "inner.csv", {'1', '\n'});

  load({dir.path().string()});

  EXPECT_EQ(names(), (std::vector<std::string>{"pulse", "ramp", "table", "two.dots"}));
  EXPECT_EQ(arguments, std::vector<std::string>{dir.path().string()});
  const WaveformPtr pulse = table.getWaveform("pulse");
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->origin, 1u);
  EXPECT_EQ(pulse->file->path, file("pulse.bin"));
  // Every file is read where the program first uses its waveform: a played binary one for its
  // length and marker bits, one that a function computes with whole.
  EXPECT_EQ(pulse->signal.length, 0u);
  table.openWaveformFile(pulse);
  EXPECT_EQ(pulse->signal.length, 2u);
  EXPECT_EQ(pulse->signal.markerBits, std::vector<uint8_t>{1});
  EXPECT_TRUE(pulse->signal.samples.empty());
  table.loadWaveformFile(pulse);
  EXPECT_EQ(pulse->signal.samples, (std::vector<double>{32764 / 32767.0, -32768 / 32767.0}));
  EXPECT_EQ(pulse->signal.markerBits, std::vector<uint8_t>{1});
  const WaveformPtr csv = table.getWaveform("two.dots");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->origin, 0u);
  EXPECT_EQ(csv->file->path, file("two.dots.txt"));
  // A text file is read later, by the wavetable.
  EXPECT_EQ(csv->signal.length, 0u);
}

TEST_F(WaveformLoadingTest, TheCacheFolderIsNeverListed) {
  const fs::path cache = dir.path() / "waves" / ".cache";
  fs::create_directories(cache);
  writeBytes(cache / "cached.csv", {'1', '\n'});
  writeBytes(dir.path() / "waves" / "kept.csv", {'1', '\n'});
  cacheDir = cache.string();

  load({cache.string(), (dir.path() / "waves" / ".." / "waves" / ".cache").string(), (dir.path() / "waves").string()});

  EXPECT_EQ(names(), std::vector<std::string>{"kept"});
}

TEST_F(WaveformLoadingTest, MissingAndUnreachablePathsWarnAndTheRestLoads) {
  writeBytes(file("a.csv"), {'1', '\n'});
  writeBytes(file("b.bin"), {0x00, 0x40});
  const std::string missing = file("missing.csv");
  const std::string tooLong = file(std::string(300, 'x') + ".csv");
  ErrorCapture errors;

  load({file("a.csv"), missing, tooLong, file("b.bin")});

  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(arguments, (std::vector<std::string>{file("a.csv"), missing, tooLong, file("b.bin")}));
  EXPECT_EQ(errors.text(), "Warning: waveform '" + missing + "' does not exist\n" +
                               "Warning: no such file or directory: '" + tooLong + "'\n");
}

TEST_F(WaveformLoadingTest, ExistingFileIsTakenWhateverItsType) {
  // A socket exists but cannot be opened: a binary file that cannot be read ends the call.
  writeBytes(file("first.csv"), {'1', '\n'});
  writeBytes(file("last.csv"), {'1', '\n'});
  const std::string socketPath = file("socket.bin");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  try {
    load({file("first.csv"), socketPath, file("last.csv")});
    ADD_FAILURE() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "waveform '" + socketPath + "' does not exist");
    EXPECT_EQ(e.code(), 0x8000);
  }
  ::close(fd);
  EXPECT_EQ(names(), std::vector<std::string>{"first"});
  EXPECT_EQ(arguments.size(), 3u);
}

// A pipe named as a waveform file is refused without waiting for a writer: a binary one where it
// is listed, a text one where the program uses it.
TEST_F(WaveformLoadingTest, PipesAreRefusedWithoutBeingOpened) {
  const std::string binary = file("pipe.bin");
  const std::string text = file("pipe.csv");
  ASSERT_EQ(::mkfifo(binary.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(text.c_str(), 0600), 0);
  try {
    load({binary});
    ADD_FAILURE() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), "waveform '" + binary + "' does not exist");
  }
  load({text});
  const WaveformPtr waveform = table.getWaveform("pipe");
  ASSERT_NE(waveform, nullptr);
  try {
    table.loadWaveformFile(waveform);
    ADD_FAILURE() << "no exception";
  } catch (const WavetableException& e) {
    EXPECT_EQ(std::string(e.what()), "CSV file '" + text + "' cannot be opened");
  }
}

TEST_F(WaveformLoadingTest, SixteenBitFilesAreRefusedInTheLog) {
  writeBytes(file("old.bin16"), {0x00, 0x40});
  writeBytes(file("old.wave16"), {0x00, 0x40});
  test::LogCapture log;

  load({file("old.bin16"), file("old.wave16")});

  EXPECT_TRUE(table.waveforms.empty());
  EXPECT_TRUE(log.hasLine("warning", "Attempting to load waveform file in EVRANO sample format. Not yet implemented!"));
}

TEST_F(WaveformLoadingTest, CancelIsAskedBeforeEachFile) {
  writeBytes(file("a.csv"), {'1', '\n'});
  writeBytes(file("b.csv"), {'1', '\n'});
  writeBytes(file("c.csv"), {'1', '\n'});
  for (int falseAnswers : {0, 2}) {
    Wavetable fresh{constants, 0, 0, ""};
    std::vector<std::string> recorded;
    auto cancel = std::make_shared<AnswerAfter>(falseAnswers);
    loadWaveformFiles({file("a.csv"), file("b.csv"), file("c.csv")}, fresh, "", cancel, recorded);
    EXPECT_EQ(fresh.waveforms.size(), static_cast<size_t>(falseAnswers));
    EXPECT_EQ(cancel->asked, falseAnswers + 1);
    EXPECT_EQ(recorded.size(), 3u);
  }
  // A callback that is gone asks nothing.
  std::weak_ptr<CancelCallback> gone = std::make_shared<AnswerAfter>(0);
  load({file("a.csv")}, gone);
  EXPECT_EQ(names(), std::vector<std::string>{"a"});
}

struct ReencodingCase {
  std::vector<uint8_t> fileBytes;
  uint32_t sampleFormat;
  std::vector<uint16_t> words;
};

// The device words follow the sample formats: 14-bit samples above two marker bits when marker
// bit 1 occurs (always for formats 0 and 2), 15-bit above one when only bit 0 does, 16-bit
// without markers; full scale 8191, 16383 or 32767, halves rounded away from zero. The same
// whether the samples were decoded whole or are read from the file as the image is written.
TEST_F(WaveformLoadingTest, BinaryFileIsReencodedIntoItsImageSection) {
  const std::vector<uint8_t> pulse = {0xFC, 0x7F, 0x01, 0x40, 0x02, 0xC0, 0x03, 0x00};
  const std::vector<uint8_t> markerZero = {0xFD, 0x7F, 0x04, 0x20};
  const std::vector<uint8_t> plain = {0xFC, 0x7F, 0x00, 0x20};
  const std::vector<ReencodingCase> cases = {
      {pulse, 1, {0x7FF8, 0x4001, 0xC002, 0x0003}},
      {pulse, 2, {0x7FF8, 0x4001, 0xC002, 0x0003}},
      {markerZero, 1, {0x7FFD, 0x2004}},
      {markerZero, 0, {0x7FF9, 0x2004}},
      {plain, 1, {0x7FFC, 0x2000}},
      {plain, 2, {0x7FF8, 0x2000}},
  };
  for (const ReencodingCase& c : cases) {
    for (const bool decoded : {true, false}) {
      SCOPED_TRACE(std::to_string(c.sampleFormat) + (decoded ? " decoded" : " from the file"));
      Wavetable fresh{constants, 0, 0, ""};
      writeBytes(file("pulse.bin"), c.fileBytes);
      std::vector<std::string> recorded;
      loadWaveformFiles({file("pulse.bin")}, fresh, "", {}, recorded);
      if (decoded) {
        fresh.loadWaveformFile(fresh.getWaveform("pulse"));
      } else {
        fresh.openWaveformFile(fresh.getWaveform("pulse"));
      }
      EXPECT_EQ(fresh.getWaveform("pulse")->signal.samples.empty(), !decoded);
      ElfWriter writer(2);
      writer.addWaveform(fresh.getWaveform("pulse"), static_cast<SampleFormat>(c.sampleFormat), true, 0);
      writer.addCodeSection({0});
      const std::string image = file("image.elf");
      ASSERT_TRUE(writer.saveToFile(image));

      ElfReader reader(image);
      const ElfSection* section = reader.getSection(".wf_pulse");
      ASSERT_NE(section, nullptr);
      std::vector<uint16_t> words(section->getSize() / 2);
      for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(static_cast<uint8_t>(section->getData()[2 * i]) |
                                         static_cast<uint8_t>(section->getData()[2 * i + 1]) << 8);
      }
      EXPECT_EQ(words, c.words);
    }
  }
}

TEST_F(WaveformLoadingTest, CallsAccumulate) {
  writeBytes(file("a.csv"), {'1', '\n'});
  writeBytes(file("a.bin"), {0x00, 0x40});
  load({file("a.csv")});
  load({file("a.bin")});
  EXPECT_EQ(table.waveforms.size(), 2u);
  EXPECT_EQ(arguments, (std::vector<std::string>{file("a.csv"), file("a.bin")}));
}

}  // namespace
}  // namespace quvane::kadrel
