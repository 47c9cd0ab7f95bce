// The AWG module against the simulated data server over loopback: programs compiled by the module
// for every generation, one image per core that pyelftools reads back, each arriving unchanged on
// its core's data node with the checksum Python's binascii computes; ELF images built here for the
// revision, size, length, time-out and interrupt texts; the cores of channel groups and
// multi-device groups and the group errors.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/module_awg/awg_module.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_factory/core_module_factory.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/extra_module_maker.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

template <typename T>
void put(std::string& out, std::size_t at, T value) {
  if (out.size() < at + sizeof value) out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

/// A 32-bit little-endian ELF image with ".text" and, when given, ".version_bin", padded with
/// zero bytes to `size` when that is larger.
std::string makeElf(const std::optional<std::vector<uint32_t>>& version, std::size_t size = 0) {
  struct Section {
    std::string name;
    uint32_t type;
    std::string data;
  };
  std::vector<Section> sections{{"", 0, ""}, {".text", 1, std::string("\x01\x00\x00\x10\x02\x00\x00\x20", 8)}};
  if (version) sections.push_back({".version_bin", 1, std::string(reinterpret_cast<const char*>(version->data()),
                                                                  version->size() * 4)});
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  for (auto& s : sections) {
    nameOffsets.push_back(s.name.empty() ? 0 : static_cast<uint32_t>(names.size()));
    if (!s.name.empty()) names += s.name + '\0';
  }
  nameOffsets.push_back(static_cast<uint32_t>(names.size()));
  names += std::string(".shstrtab") + '\0';
  sections.push_back({".shstrtab", 3, names});
  std::string image(52, '\0');
  std::memcpy(image.data(), "\x7F" "ELF\x01\x01\x01", 7);
  std::vector<uint32_t> offsets;
  for (auto& s : sections) {
    while (image.size() % 4 != 0) image += '\0';
    offsets.push_back(static_cast<uint32_t>(image.size()));
    image += s.data;
  }
  while (image.size() % 4 != 0) image += '\0';
  const auto shoff = static_cast<uint32_t>(image.size());
  image.resize(shoff + 40 * sections.size(), '\0');
  put<uint16_t>(image, 16, 2);       // executable
  put<uint16_t>(image, 18, 0x5A);    // machine
  put<uint32_t>(image, 20, 1);
  put<uint32_t>(image, 32, shoff);
  put<uint16_t>(image, 40, 52);
  put<uint16_t>(image, 46, 40);
  put<uint16_t>(image, 48, static_cast<uint16_t>(sections.size()));
  put<uint16_t>(image, 50, static_cast<uint16_t>(sections.size() - 1));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = shoff + 40 * i;
    put<uint32_t>(image, at, nameOffsets[i]);
    put<uint32_t>(image, at + 4, sections[i].type);
    put<uint32_t>(image, at + 16, i == 0 ? 0 : offsets[i]);
    put<uint32_t>(image, at + 20, static_cast<uint32_t>(sections[i].data.size()));
  }
  if (image.size() < size) image.resize(size, '\0');
  return image;
}

/// Three words: the image names no revision, and the upload goes on.
const std::optional<std::vector<uint32_t>> kNoRevision = std::vector<uint32_t>{1, 2, 3};

/// Output of a command, and whether it exited 0.
std::pair<std::string, bool> runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start: " + command);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  return {out, pclose(pipe) == 0};
}

/// binascii.crc_hqx(image, 0xFFFF) of a file, computed by Python.
int64_t pythonCrc(const std::string& file) {
  const auto [out, ok] = runCommand("/usr/bin/python3 -c \"import binascii,sys; print(binascii.crc_hqx(open(sys.argv[1],"
                                    "'rb').read(), 0xFFFF))\" '" + file + "'");
  if (!ok || out.empty()) throw std::runtime_error("python3 failed on " + file + ": " + out);
  return std::stoll(out);
}

/// What pyelftools finds wrong in an image the module compiled from `source`; empty when the
/// image names the file, the source and the target generation.
std::string imageProblems(const std::string& image, const std::string& source, const std::string& target) {
  const std::string sourceFile = image + ".source";
  std::ofstream(sourceFile, std::ios::binary) << source;
  const auto [out, ok] =
      runCommand(std::string("/usr/bin/python3 '") + QUVANE_AWG_IMAGE_CHECK + "' '" + image + "' '" +
                 boost::filesystem::path(image).filename().string() + "' '" + sourceFile + "' " + target + " 2>&1");
  boost::filesystem::remove(sourceFile);
  return ok ? "" : out.empty() ? "check failed" : out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Valid for every generation: no waveform, one user register write in a loop.
const std::string kAnyGeneration = "var n = 4;\nrepeat (3) {\n  setUserReg(1, n);\n  wait(100);\n}\n";

class AwgModuleTest : public ::testing::Test {
 protected:
  AwgModuleTest()
      : maker({AwgModule::kName}, CoreModuleFactory::kAwg,
              [this](threading::ExceptionCarrier& carrier, ClientSession& session) {
                auto module = AwgModule::make(carrier, session, dir.path().string(), "");
                module->start();
                return std::shared_ptr<CoreModule>(module);
              }),
        api(maker) {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev6001", "dev6002", "dev6003", "dev6004", "dev7001",
                                            "dev7002", "dev7003", "dev7004", "dev7005"};
    server = std::make_unique<sim::DataServerSim>(options);
    server->start();
    api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  }
  uint64_t makeModule(const std::string& device, int64_t index = 0, int64_t sequencerType = 0) {
    const uint64_t m = api.createModule(AwgModule::kName);
    api.setModuleParameter<int64_t>(m, "sequencertype", sequencerType);
    api.setModuleParameter<int64_t>(m, "index", index);
    api.setModuleParameter<std::string>(m, "device", device);
    api.moduleExecute(m);
    return m;
  }

  std::string elfPath(const std::string& device, uint64_t core, const std::string& name = "prog.elf") const {
    return (dir.path() / "awg" / "elf" / (device + "_" + std::to_string(core) + "_" + name)).string();
  }

  void writeImage(const std::string& path, const std::string& image) {
    std::ofstream(path, std::ios::binary) << image;
  }

  /// Uploads "prog.elf" and waits until "elf/status" is no longer 2 or -1.
  int64_t upload(uint64_t m) {
    api.setModuleParameter<std::string>(m, "elf/file", "prog.elf");
    api.setModuleParameter<int64_t>(m, "elf/upload", 1);
    return waitForResult(m, "elf/status");
  }

  int64_t waitForResult(uint64_t m, const std::string& path) {
    // The request is served on the module thread; the result parameter then settles.
    for (int i = 0; i < 2000; ++i) {
      if (api.moduleGetInt(m, "elf/upload") == 0 && api.moduleGetString(m, "compiler/sourcestring").empty() &&
          api.moduleGetInt(m, "compiler/start") == 0) {
        const int64_t value = api.moduleGetInt(m, path);
        if (value != 2 && value != -1) return value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -100;
  }

  std::string statusText(uint64_t m) { return api.moduleGetString(m, "compiler/statusstring"); }

  /// True once the server was asked for `read` after a write of `written`.
  bool readsAfterWrite(const std::string& written, const std::string& read) {
    const std::vector<sim::RecordedRequest> requests = server->requests();
    const auto write = std::find_if(requests.begin(), requests.end(), [&](const sim::RecordedRequest& r) {
      return sim::isSetRequestCode(r.code) && r.argument == written;
    });
    return std::any_of(write, requests.end(), [&](const sim::RecordedRequest& r) {
      return !sim::isSetRequestCode(r.code) && r.argument == read;
    });
  }

  TempDir dir;
  ExtraModuleMaker maker;
  std::unique_ptr<sim::DataServerSim> server;
  ApiSession api;
};

struct SingleCoreCase {
  std::string device;
  int64_t index;
  int64_t sequencerType;
  std::string dataNode;
};

TEST_F(AwgModuleTest, ImageArrivesUnchangedOnTheCoreOfEachGeneration) {
  const std::vector<SingleCoreCase> cases{
      {"dev7001", 1, 0, "/dev7001/awgs/1/elf/data"},
      {"dev7002", 0, 0, "/dev7002/awgs/0/elf/data"},
      {"dev7003", 1, 0, "/dev7003/qachannels/1/generator/elf/data"},
      {"dev7004", 7, 1, "/dev7004/sgchannels/7/awg/elf/data"},
      {"dev7005", 1, 1, "/dev7005/qachannels/1/generator/elf/data"},
      {"dev7005", 5, 2, "/dev7005/sgchannels/5/awg/elf/data"},
      {"dev6002", 1, 0, "/dev6002/awgs/1/elf/data"},
  };
  for (const SingleCoreCase& c : cases) {
    SCOPED_TRACE(c.dataNode);
    const uint64_t m = makeModule(c.device, c.index, c.sequencerType);
    const std::string image = makeElf(std::vector<uint32_t>{1, 2, 70000, 0}, 64 + 4 * static_cast<std::size_t>(c.index));
    writeImage(elfPath(c.device, c.index), image);
    ASSERT_EQ(upload(m), 0) << statusText(m);
    EXPECT_EQ(server->nodeBytes(c.dataNode), image);
    EXPECT_EQ(api.moduleGetInt(m, "elf/checksum"), pythonCrc(elfPath(c.device, c.index)));
    EXPECT_EQ(statusText(m), "Uploading ELF file to device " + c.device + "\nFile successfully uploaded");
    EXPECT_DOUBLE_EQ(api.moduleGetDouble(m, "progress"), 1.0);
    api.moduleClear(m);
  }
}

TEST_F(AwgModuleTest, ChannelGroupOfTwoUploadsOneImagePerCore) {
  api.setInt("/dev6001/system/awg/channelgrouping", 1);
  const uint64_t m = makeModule("dev6001", 1);
  const std::string first = makeElf(kNoRevision, 96), second = makeElf(kNoRevision, 128);
  writeImage(elfPath("dev6001", 2), first);
  writeImage(elfPath("dev6001", 3), second);
  ASSERT_EQ(upload(m), 0) << statusText(m);
  EXPECT_EQ(server->nodeBytes("/dev6001/awgs/2/elf/data"), first);
  EXPECT_EQ(server->nodeBytes("/dev6001/awgs/3/elf/data"), second);
  EXPECT_EQ(statusText(m),
            "Uploading ELF file to device dev6001, core 2\nFile successfully uploaded\n"
            "Uploading ELF file to device dev6001, core 3\nFile successfully uploaded");
  EXPECT_EQ(api.moduleGetInt(m, "elf/checksum"), pythonCrc(elfPath("dev6001", 3)));
}

TEST_F(AwgModuleTest, MultiDeviceGroupUploadsToEveryCoreOfEveryDevice) {
  api.setInt("/dev6001/system/awg/channelgrouping", -1);
  api.setString("/qv/mds/groups/2/devices", "dev6001,dev6002");
  api.setInt("/qv/mds/groups/2/status", 2);
  const uint64_t m = makeModule("dev6001");
  api.setModuleParameter<int64_t>(m, "mds/group", 2);
  std::vector<std::pair<std::string, uint64_t>> cores{{"dev6001", 0}, {"dev6001", 1}, {"dev6001", 2},
                                                      {"dev6001", 3}, {"dev6002", 0}, {"dev6002", 1}};
  std::string expected;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    writeImage(elfPath(cores[i].first, cores[i].second), makeElf(kNoRevision, 64 + 4 * i));
    expected += std::string(i == 0 ? "" : "\n") + "Uploading ELF file to device " + cores[i].first + ", core " +
                std::to_string(cores[i].second) + "\nFile successfully uploaded";
  }
  ASSERT_EQ(upload(m), 0) << statusText(m);
  EXPECT_EQ(statusText(m), expected);
  for (std::size_t i = 0; i < cores.size(); ++i) {
    EXPECT_EQ(server->nodeBytes("/" + cores[i].first + "/awgs/" + std::to_string(cores[i].second) + "/elf/data"),
              makeElf(kNoRevision, 64 + 4 * i));
  }
  // An upload leaves the devices' channel grouping alone.
  EXPECT_EQ(api.getInt("/dev6002/system/awg/channelgrouping"), 0);
}

struct GroupCase {
  std::string devices;
  int64_t status;
  std::string error;
};

TEST_F(AwgModuleTest, UnusableGroupsStopCompilationWithTheirTextAndUploadsSilently) {
  api.setInt("/dev6001/system/awg/channelgrouping", -1);
  const std::vector<GroupCase> cases{
      {"", 2, "No synchronized devices found."},
      {"dev6001", 2, "Not enough synchronized devices found."},
      {"dev6001,dev6002", 1, "MDS devices not synchronized."},
      {"dev6001,,dev6002", 2, "Devices to be synchronized are incompatible."},
      {"dev6001,dev6002,", 2, "Devices to be synchronized are incompatible."},
      {"dev6001,dev6003", 2, "Devices to be synchronized are incompatible."},
      {"dev6001,dev7004", 2, "Devices to be synchronized are incompatible."},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.devices);
    api.setString("/qv/mds/groups/1/devices", c.devices);
    api.setInt("/qv/mds/groups/1/status", c.status);
    const uint64_t m = makeModule("dev6001");
    api.setModuleParameter<int64_t>(m, "mds/group", 1);
    api.setModuleParameter<std::string>(m, "compiler/sourcestring", "playWave(w);");
    ASSERT_EQ(waitForResult(m, "compiler/status"), 1);
    const std::string text = statusText(m);
    EXPECT_EQ(text.rfind("Compilation started\nException: " + c.error + "\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Compilation failed");
    EXPECT_EQ(upload(m), 1);
    EXPECT_EQ(statusText(m), "");
    api.moduleClear(m);
  }
}

struct CompileCase {
  std::string device;
  int64_t index;
  int64_t sequencerType;
  std::string dataNode;
  std::string target;
  int64_t deviceRevision;     // 0: the simulated device's own
  std::string compileError;   // empty: the compilation succeeds
};

TEST_F(AwgModuleTest, SourceStringCompilesAndUploadsOnEachGeneration) {
  const std::vector<CompileCase> cases{
      {"dev7001", 1, 0, "/dev7001/awgs/1/elf/data", "tarvok", 0, ""},
      {"dev7002", 0, 0, "/dev7002/awgs/0/elf/data", "tarvok", 0, ""},
      {"dev7003", 1, 0, "/dev7003/qachannels/1/generator/elf/data", "sorvaj", 0, ""},
      {"dev7004", 7, 1, "/dev7004/sgchannels/7/awg/elf/data", "sorvaj", 0, ""},
      {"dev7005", 1, 1, "/dev7005/qachannels/1/generator/elf/data", "sorvaj", 0, ""},
      {"dev7005", 5, 2, "/dev7005/sgchannels/5/awg/elf/data", "sorvaj", 0, ""},
      {"dev6003", 1, 0, "/dev6003/awgs/1/elf/data", "belmir", 0, ""},
      // EVRANO programs run only in FIFO play mode, which dev6002 does not report.
      {"dev6002", 1, 0, "/dev6002/awgs/1/elf/data", "belmir", 0,
       "FIFO play mode is required on device type 'EVRANO'"},
      // The image asks for the generation's bitstream revision; an older device refuses it.
      {"dev7001", 0, 0, "/dev7001/awgs/0/elf/data", "tarvok", 38321, ""},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.dataNode);
    if (c.deviceRevision != 0) api.setInt("/" + c.device + "/system/fpgarevision", c.deviceRevision);
    const uint64_t m = makeModule(c.device, c.index, c.sequencerType);
    api.setModuleParameter<std::string>(m, "compiler/sourcestring", kAnyGeneration);
    const std::string image = elfPath(c.device, c.index, "awg_default.elf");
    const std::string compiling =
        "Compilation started\nDetected 1 devices with a total of 1 AWG cores.\nCompiling source string\n";
    const std::string uploading = compiling + "Compilation successful\nUploading ELF file to device " + c.device;
    if (!c.compileError.empty()) {
      ASSERT_EQ(waitForResult(m, "compiler/status"), 1) << statusText(m);
      EXPECT_EQ(statusText(m), compiling + c.compileError + "\nCompilation failed");
      EXPECT_EQ(api.moduleGetInt(m, "elf/status"), -1) << "no upload";
      EXPECT_FALSE(boost::filesystem::exists(image));
      EXPECT_EQ(server->nodeBytes(c.dataNode), "");
    } else if (c.deviceRevision != 0) {
      ASSERT_EQ(waitForResult(m, "elf/status"), 1) << statusText(m);
      const std::string refusal = "Cannot upload ELF file " + image +
                                  " compiled for min. bitstream revision 38322 to device with bitstream revision " +
                                  std::to_string(c.deviceRevision);
      EXPECT_EQ(statusText(m), uploading.substr(0, uploading.rfind('\n')) + "\n" + refusal +
                                   "\nElf upload failed. " + refusal);
      EXPECT_EQ(api.moduleGetInt(m, "compiler/status"), 0);
      EXPECT_EQ(server->nodeBytes(c.dataNode), "");
    } else {
      ASSERT_EQ(waitForResult(m, "elf/status"), 0) << statusText(m);
      EXPECT_EQ(statusText(m), uploading + "\nFile successfully uploaded");
      EXPECT_EQ(api.moduleGetInt(m, "compiler/status"), 0);
      EXPECT_EQ(api.moduleGetString(m, "elf/file"), "awg_default.elf");
      EXPECT_EQ(imageProblems(image, kAnyGeneration, c.target), "");
      EXPECT_EQ(server->nodeBytes(c.dataNode), readFile(image));
      EXPECT_EQ(api.moduleGetInt(m, "elf/checksum"), pythonCrc(image));
      EXPECT_DOUBLE_EQ(api.moduleGetDouble(m, "progress"), 1.0);
    }
    api.moduleClear(m);
  }
}

TEST_F(AwgModuleTest, ChannelGroupCompilesOneImagePerCoreAndReportsTheCompilersMessages) {
  api.setInt("/dev6001/system/awg/channelgrouping", 1);
  api.setInt("/dev6001/raw/system/awg/fifoplay", 1);
  const uint64_t m = makeModule("dev6001", 1);
  const std::string program = "wave w = gauss(1024, 512, 128);\nplayWave(w);\n";
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", program);
  ASSERT_EQ(waitForResult(m, "elf/status"), 0) << statusText(m);
  EXPECT_EQ(statusText(m),
            "Compilation started\nDetected 1 devices with a total of 2 AWG cores.\n"
            "Compiling source string for core 1 of 2\nCompilation successful\n"
            "Compiling source string for core 2 of 2\nCompilation successful\n"
            "Uploading ELF file to device dev6001, core 2\nFile successfully uploaded\n"
            "Uploading ELF file to device dev6001, core 3\nFile successfully uploaded");
  EXPECT_EQ(api.moduleGetInt(m, "compiler/status"), 0);
  for (const uint64_t core : {2, 3}) {
    const std::string image = elfPath("dev6001", core, "awg_default.elf");
    EXPECT_EQ(imageProblems(image, program, "belmir"), "") << core;
    EXPECT_EQ(server->nodeBytes("/dev6001/awgs/" + std::to_string(core) + "/elf/data"), readFile(image));
  }
  EXPECT_EQ(api.moduleGetInt(m, "elf/checksum"), pythonCrc(elfPath("dev6001", 3, "awg_default.elf")));

  // Warnings stand in place of "Compilation successful", and the upload still follows. The
  // compiler's report ends each of its lines with a line break, so an empty line follows it.
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", "setUser(1, 2);\n" + program);
  ASSERT_EQ(waitForResult(m, "elf/status"), 0) << statusText(m);
  const std::string warning = "Warning (line: 1): function 'setUser' is deprecated, please use 'setUserReg'";
  EXPECT_EQ(statusText(m),
            "Compilation started\nDetected 1 devices with a total of 2 AWG cores.\n"
            "Compiling source string for core 1 of 2\n" + warning + "\n"
            "Compiling source string for core 2 of 2\n" + warning + "\n"
            "Uploading ELF file to device dev6001, core 2\nFile successfully uploaded\n"
            "Uploading ELF file to device dev6001, core 3\nFile successfully uploaded");
  EXPECT_EQ(api.moduleGetInt(m, "compiler/status"), 2);

  // An error ends the compilation at the first core; nothing is uploaded.
  const std::string before = server->nodeBytes("/dev6001/awgs/2/elf/data");
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", "wave w = ones(64);\nplayWave(w)\nbad;\n");
  ASSERT_EQ(waitForResult(m, "compiler/status"), 1);
  EXPECT_EQ(statusText(m),
            "Compilation started\nDetected 1 devices with a total of 2 AWG cores.\n"
            "Compiling source string for core 1 of 2\n"
            "Compiler Error (line: 3): syntax error, unexpected IDENTIFIER, expecting ';'\nCompilation failed");
  EXPECT_EQ(api.moduleGetInt(m, "elf/status"), -1);
  EXPECT_EQ(server->nodeBytes("/dev6001/awgs/2/elf/data"), before);
}

TEST_F(AwgModuleTest, MultiDeviceGroupCompilesForEveryCoreAfterSettingTheGrouping) {
  api.setInt("/dev6001/system/awg/channelgrouping", -1);
  api.setString("/qv/mds/groups/1/devices", "dev6004,dev6001");
  api.setInt("/qv/mds/groups/1/status", 2);
  api.setInt("/dev6001/raw/system/awg/fifoplay", 1);
  api.setInt("/dev6004/raw/system/awg/fifoplay", 1);
  const uint64_t m = makeModule("dev6001");
  api.setModuleParameter<int64_t>(m, "mds/group", 1);
  api.setModuleParameter<int64_t>(m, "compiler/upload", 0);
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", kAnyGeneration);
  ASSERT_EQ(waitForResult(m, "compiler/status"), 0) << statusText(m);
  std::string expected = "Compilation started\nDetected 2 devices with a total of 6 AWG cores.";
  for (int core = 1; core <= 6; ++core) {
    expected += "\nCompiling source string for core " + std::to_string(core) + " of 6\nCompilation successful";
  }
  EXPECT_EQ(statusText(m), expected);
  EXPECT_EQ(api.getInt("/dev6004/system/awg/channelgrouping"), -1);
  EXPECT_EQ(api.moduleGetString(m, "elf/file"), "awg_default.elf");
  EXPECT_EQ(api.moduleGetInt(m, "elf/status"), -1) << "no upload";
  const std::vector<std::pair<std::string, uint64_t>> cores{{"dev6004", 0}, {"dev6004", 1}, {"dev6001", 0},
                                                            {"dev6001", 1}, {"dev6001", 2}, {"dev6001", 3}};
  for (const auto& [device, core] : cores) {
    EXPECT_EQ(imageProblems(elfPath(device, core, "awg_default.elf"), kAnyGeneration, "belmir"), "")
        << device << " core " << core;
  }
}

TEST_F(AwgModuleTest, SourceFileCompilesUnderItsOwnImageName) {
  const uint64_t m = makeModule("dev7004", 2);
  const std::string program = "wave w = ones(128);\nplayWave(1, w);\n";
  std::ofstream((dir.path() / "awg" / "src" / "prog.seq").string(), std::ios::binary) << program;
  api.setModuleParameter<std::string>(m, "compiler/sourcefile", "prog.seq");
  api.setModuleParameter<int64_t>(m, "compiler/start", 1);
  ASSERT_EQ(waitForResult(m, "elf/status"), 0) << statusText(m);
  EXPECT_EQ(api.moduleGetString(m, "elf/file"), "prog.elf");
  EXPECT_EQ(statusText(m), "Compilation started\nDetected 1 devices with a total of 1 AWG cores.\nCompiling file " +
                               (dir.path() / "awg" / "src" / "prog.seq").string() +
                               "\nCompilation successful\nUploading ELF file to device dev7004\n"
                               "File successfully uploaded");
  EXPECT_EQ(imageProblems(elfPath("dev7004", 2), program, "sorvaj"), "");
  EXPECT_EQ(server->nodeBytes("/dev7004/sgchannels/2/awg/elf/data"), readFile(elfPath("dev7004", 2)));
}

TEST_F(AwgModuleTest, SourceAndImageNamesStayInsideTheDataFolder) {
  const uint64_t m = makeModule("dev7004", 2);
  const std::string program = "wave w = ones(128);\nplayWave(1, w);\n";
  const boost::filesystem::path src = dir.path() / "awg" / "src";
  const boost::filesystem::path elf = dir.path() / "awg" / "elf";
  boost::filesystem::create_directories(src / "sub");
  std::ofstream((src / "prog.seq").string(), std::ios::binary) << program;
  // A program beside the data folder, which no name may reach.
  std::ofstream((dir.path() / "outside.seq").string(), std::ios::binary) << program;

  // (source file, image name, refusal; empty: compiles and uploads)
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"sub/../prog.seq", "prog.elf", ""},
      {"../../outside.seq", "prog.elf", "The sequencer file '../../outside.seq' lies outside the folder "},
      {"sub/../../../outside.seq", "prog.elf", "The sequencer file 'sub/../../../outside.seq' lies outside "},
      {(dir.path() / "outside.seq").string(), "prog.elf", "lies outside the folder " + (src.string())},
      {"prog.seq", "../../../escaped.elf", "The ELF file 'dev7004_2_../../../escaped.elf' lies outside the folder "},
      {"prog.seq", "x/../../../../escaped.elf", "lies outside the folder " + elf.string()},
  };
  for (const auto& [source, image, refusal] : cases) {
    SCOPED_TRACE(source + " " + image);
    api.setModuleParameter<std::string>(m, "compiler/sourcefile", source);
    api.setModuleParameter<std::string>(m, "elf/file", image);
    api.setModuleParameter<int64_t>(m, "compiler/start", 1);
    if (refusal.empty()) {
      ASSERT_EQ(waitForResult(m, "elf/status"), 0) << statusText(m);
      EXPECT_EQ(imageProblems(elfPath("dev7004", 2, image), program, "sorvaj"), "");
      continue;
    }
    ASSERT_EQ(waitForResult(m, "compiler/status"), 1) << statusText(m);
    EXPECT_NE(statusText(m).find(refusal), std::string::npos) << statusText(m);
    EXPECT_EQ(statusText(m).substr(statusText(m).rfind('\n') + 1), "Compilation failed");
  }
  // Nothing was written outside the folder.
  EXPECT_FALSE(boost::filesystem::exists(dir.path() / "escaped.elf"));
  EXPECT_FALSE(boost::filesystem::exists(dir.path().parent_path() / "escaped.elf"));

  // An upload names the image the same way.
  api.setModuleParameter<std::string>(m, "elf/file", "../../../escaped.elf");
  api.setModuleParameter<int64_t>(m, "elf/upload", 1);
  EXPECT_EQ(waitForResult(m, "elf/status"), 1);
  EXPECT_NE(statusText(m).find("Elf upload failed. The ELF file 'dev7004_2_../../../escaped.elf' lies outside"),
            std::string::npos)
      << statusText(m);
}

struct RevisionCase {
  std::optional<std::vector<uint32_t>> words;
  int64_t deviceRevision;
  bool uploads;
};

TEST_F(AwgModuleTest, RevisionCheckRefusesImagesForNewerBitstreams) {
  const std::vector<RevisionCase> cases{
      {std::vector<uint32_t>{1, 2, 70000, 0}, 69999, false}, {std::vector<uint32_t>{1, 2, 70000, 0}, 70000, true},
      {std::vector<uint32_t>{1, 2, 70000, 0}, 0, true},      {std::vector<uint32_t>{1, 2, 70000}, 1, true},
      {std::vector<uint32_t>{1, 2, 70000, 5}, 1, true},      {std::nullopt, 1, false},
  };
  const uint64_t m = makeModule("dev7004");
  for (const RevisionCase& c : cases) {
    SCOPED_TRACE(c.deviceRevision);
    api.setInt("/dev7004/system/fpgarevision", c.deviceRevision);
    writeImage(elfPath("dev7004", 0), makeElf(c.words));
    EXPECT_EQ(upload(m), c.uploads ? 0 : 1) << statusText(m);
    if (!c.words) {
      EXPECT_EQ(statusText(m), "Elf upload failed. The file " + elfPath("dev7004", 0) +
                                   " is not an image the module can upload: section '.version_bin' not found.");
    } else if (!c.uploads) {
      const std::string text = "Cannot upload ELF file " + elfPath("dev7004", 0) +
                               " compiled for min. bitstream revision 70000 to device with bitstream revision 69999";
      EXPECT_EQ(statusText(m), text + "\nElf upload failed. " + text);
    }
  }
}

TEST_F(AwgModuleTest, ImageLimitsAndMissingSettingsGiveTheirTexts) {
  const uint64_t m = makeModule("dev6002");
  // An image one word past the limit is refused before anything is sent; the file is sparse.
  const std::string big = elfPath("dev6002", 0);
  writeImage(big, makeElf(kNoRevision));
  boost::filesystem::resize_file(big, 268435456u + 4);
  EXPECT_EQ(upload(m), 1);
  EXPECT_EQ(statusText(m), "Uploading ELF file to device dev6002\nError: ELF file too big for device memory.");
  EXPECT_EQ(server->nodeBytes("/dev6002/awgs/0/elf/data"), "");

  writeImage(big, makeElf(kNoRevision, 4097));
  EXPECT_EQ(upload(m), 1);
  EXPECT_EQ(statusText(m),
            "Uploading ELF file to device dev6002\nElf upload failed. File length does not match data type border.");

  boost::filesystem::remove(big);
  EXPECT_EQ(upload(m), 1);
  EXPECT_EQ(statusText(m), "Elf upload failed. There is no ELF file " + big +
                               " for device dev6002; compile a program for it with elf/file 'prog.elf' first.");

  api.setModuleParameter<std::string>(m, "elf/file", "");
  api.setModuleParameter<int64_t>(m, "elf/upload", 1);
  EXPECT_EQ(waitForResult(m, "elf/status"), 1);
  EXPECT_EQ(statusText(m), "Elf upload failed. ELF file name missing.");

  const uint64_t none = makeModule("");
  EXPECT_EQ(upload(none), 1);
  EXPECT_EQ(statusText(none), "Elf upload failed. Device name/group missing.");
}

TEST_F(AwgModuleTest, DevicesWithoutUsableAwgNameTheReason) {
  const std::vector<std::pair<std::pair<std::string, int64_t>, std::string>> cases{
      {{"dev7005", 0}, "The sequencertype node must be set."},
      {{"dev2345", 0}, "dev2345 has no AWG core."},
  };
  for (const auto& [device, error] : cases) {
    SCOPED_TRACE(device.first);
    const uint64_t m = makeModule(device.first, 0, device.second);
    api.setModuleParameter<std::string>(m, "compiler/sourcestring", "playWave(w);");
    ASSERT_EQ(waitForResult(m, "compiler/status"), 1);
    EXPECT_EQ(statusText(m).rfind("Compilation started\nException: " + error + "\n", 0), 0u) << statusText(m);
    api.moduleClear(m);
  }
  // A type beyond SG is clamped to SG, which names the sequencer; it used to be taken and named none.
  const uint64_t m = makeModule("dev7005", 0, 3);
  EXPECT_EQ(api.moduleGetInt(m, "sequencertype"), 2);
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", "playWave(w);");
  waitForResult(m, "compiler/status");
  EXPECT_EQ(statusText(m).find("The sequencertype node must be set."), std::string::npos) << statusText(m);
  api.moduleClear(m);
}

struct IndexCase {
  std::string device;
  int64_t grouping;  // -2: a device without channel grouping
  int64_t index;
  std::string cores;
};

// An index beyond the cores of a known device is refused on the set, naming the cores it has; one
// set before the device was known is refused by execute; a device changed under an executed
// module is refused by the work. The module then takes an index the device has.
TEST_F(AwgModuleTest, AnIndexTheDeviceDoesNotHaveIsRefused) {
  const std::vector<IndexCase> cases{
      {"dev7002", -2, 5, "dev7002 has 1 AWG core, so index takes only 0."},
      {"dev7003", -2, 2, "dev7003 has 2 AWG cores, so index takes 0 to 1."},
      {"dev6001", 1, 2, "dev6001 has 4 AWG cores in channel groups of 2, so index takes 0 to 1."},
  };
  const auto refusal = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
      return e.what();
    }
    return "taken";
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.device);
    if (c.grouping != -2) api.setInt("/" + c.device + "/system/awg/channelgrouping", c.grouping);
    const std::string index = std::to_string(c.index);
    const uint64_t known = makeModule(c.device);
    EXPECT_EQ(refusal([&] { api.setModuleParameter<int64_t>(known, "index", c.index); }),
              "The value " + index + " is not accepted for index: " + c.cores);
    EXPECT_EQ(api.moduleGetInt(known, "index"), 0);
    api.moduleClear(known);

    const uint64_t unknown = api.createModule(AwgModule::kName);
    api.setModuleParameter<int64_t>(unknown, "index", c.index);
    api.setModuleParameter<std::string>(unknown, "device", c.device);
    EXPECT_EQ(refusal([&] { api.moduleExecute(unknown); }),
              "The AWG core index " + index + " is not on the device: " + c.cores);
    api.setModuleParameter<int64_t>(unknown, "index", 0);
    api.moduleExecute(unknown);
    // Index 0 of a channel group of two is cores 0 and 1.
    for (const uint64_t core : {0, 1}) writeImage(elfPath(c.device, core), makeElf(kNoRevision));
    EXPECT_EQ(upload(unknown), 0) << statusText(unknown);
    api.moduleClear(unknown);
  }
  const uint64_t m = makeModule("dev7001", 1);
  api.setModuleParameter<std::string>(m, "device", "dev7002");
  const std::string refused = "The AWG core index 1 is not on the device: " + cases[0].cores;
  EXPECT_EQ(upload(m), 1);
  EXPECT_EQ(statusText(m), "Elf upload failed. " + refused);
  api.setModuleParameter<std::string>(m, "compiler/sourcestring", kAnyGeneration);
  ASSERT_EQ(waitForResult(m, "compiler/status"), 1);
  EXPECT_NE(statusText(m).find(refused), std::string::npos) << statusText(m);
}

TEST_F(AwgModuleTest, StuckProgressTimesOutAndAParameterSetInterrupts) {
  api.setDouble("/qv/sim/awg/stuck", 37.5);
  const uint64_t m = makeModule("dev7001");
  writeImage(elfPath("dev7001", 0), makeElf(kNoRevision));
  EXPECT_EQ(upload(m), 1);
  EXPECT_EQ(statusText(m),
            "Uploading ELF file to device dev7001\nElf upload failed. Timeout during ELF file download to device.");
  EXPECT_LT(api.moduleGetDouble(m, "progress"), 0.98);

  api.setModuleParameter<int64_t>(m, "index", 1);
  writeImage(elfPath("dev7001", 1), makeElf(kNoRevision));
  api.setModuleParameter<int64_t>(m, "elf/upload", 1);
  // Once the image is on the node the module waits for the device, reading its progress; any set
  // interrupts that wait.
  ASSERT_TRUE(eventually([&] { return readsAfterWrite("/dev7001/awgs/1/elf/data", "/dev7001/awgs/1/elf/progress"); }));
  api.setModuleParameter<std::string>(m, "compiler/waveforms", "x.csv");
  EXPECT_EQ(waitForResult(m, "elf/status"), 1);
  EXPECT_EQ(statusText(m), "Uploading ELF file to device dev7001\nElf upload interrupted.");
}

TEST(AwgChecksum, StandardCheckValues) {
  EXPECT_EQ(elfChecksum("123456789", 9), 0x29B1);
  EXPECT_EQ(elfChecksum("", 0), 0xFFFF);
}

}  // namespace
}  // namespace quvane::test
