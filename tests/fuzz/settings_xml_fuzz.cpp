// Feeds arbitrary settings files to the device-settings loader: the file is read as a save and as
// a load would read it, the device's element is looked up by type and by serial, and whatever is
// found is loaded into a stand-in device that lists every setting the file holds (and a few the
// loader treats apart). A file may be refused only with a QVException; nothing may crash.
//
// Input: a first byte choosing the device's type and options, then the file.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "client_session_stub.hpp"
#include "fuzz_support.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/files_settings/settings_loader.hpp"
#include "quvane/files_settings/settings_writer.hpp"
#include "quvane/session/client_session.hpp"
#include "scratch_path.hpp"

namespace {

using namespace quvane;
namespace pt = boost::property_tree;

constexpr const char* kDevice = "dev1234";
constexpr std::size_t kMaxListing = 256;

// The listed path of every leaf below "nodes": "ch" dropped before digits, "/" between levels.
std::vector<std::string> listingOf(const pt::ptree& nodes) {
  std::vector<std::string> listing = {"/DEV1234/EXTREFS/0/ENABLE", "/DEV1234/EXTREFS/0/DEMODSELECT",
                                      "/DEV1234/SIGOUTS/0/AUTORANGE", "/dev1234/pids/0/enable"};
  std::vector<std::pair<const pt::ptree*, std::string>> pending = {{&nodes, "/" + std::string(kDevice)}};
  while (!pending.empty() && listing.size() < kMaxListing) {
    const auto [element, path] = pending.back();
    pending.pop_back();
    bool leaf = true;
    for (const auto& [name, child] : *element) {
      if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
      leaf = false;
      const bool channel = name.size() > 2 && name.compare(0, 2, "ch") == 0 && name[2] >= '0' && name[2] <= '9';
      pending.emplace_back(&child, path + "/" + (channel ? name.substr(2) : name));
    }
    if (leaf) listing.push_back(path);
  }
  return listing;
}

void load(const pt::ptree& root, const std::string& attribute, const std::string& value, const std::string& file) {
  const auto element = findSettingsNode(root, "deviceSettings", attribute, value);
  if (!element) return;
  const auto nodes = element->get_child_optional("nodes");
  fuzz::stubDevice().listing = nodes ? listingOf(*nodes) : std::vector<std::string>{};
  ClientSession session(nullptr, "127.0.0.1", 8004, QV_API_LEVEL1);
  fuzz::refusedOnlyAsQVException([&] { applySettingsTree(session, *element, kDevice, file); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = quvane::fuzz::scratchPath("settings", ".xml");
  if (size == 0) return 0;
  const char* types[] = {"DORNIKLI", "BRIXOLI", "CATRELLI", "FENVIKSG8"};
  const char* options[] = {"", "PID", "PLL\nPID", "IA\nBOX\nMF"};
  fuzz::stubDevice() = {types[data[0] & 3], options[(data[0] >> 2) & 3], {}, 0};
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  // As a save reads the file it writes over: never a failure.
  const boost::filesystem::path file(path);
  fileToPtree(file);
  pt::ptree root;
  fuzz::refusedOnlyAsQVException([&] { root = readSettingsFile(file); });
  load(root, "deviceType", fuzz::stubDevice().type, path);
  load(root, "deviceSerial", kDevice, path);
  return 0;
}
