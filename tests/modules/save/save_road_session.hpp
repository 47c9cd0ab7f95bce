#pragma once

// The start of a save-road test: a saving test module made by an API session against the
// simulated data server on loopback, saving into a fresh folder. Tests that use it link the
// simulated server and the unavailable adapters besides the saving test module.

#include <cstdint>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/temp_dir.hpp"
#include "saving_test_module.hpp"

namespace quvane::test {

struct SaveRoadSession {
  SaveRoadSession() : module(start()) {}

  /// Saves from now on under `fileName` in `format`.
  void saveAs(const std::string& fileName, SaveFileFormat format) {
    api.setModuleParameter<std::string>(handle, "save/filename", fileName);
    api.setModuleParameter<int64_t>(handle, "save/fileformat", static_cast<int64_t>(format));
  }

  /// Triggers one save; true once it is done and `file` exists.
  bool save(const boost::filesystem::path& file) {
    api.setModuleParameter<int64_t>(handle, "save/save", 1);
    return eventually([&] { return api.moduleGetInt(handle, "save/save") == 0 && boost::filesystem::exists(file); });
  }

  TempDir dir;
  sim::DataServerSim server;
  SavingTestModuleMaker maker{dir.path().string()};
  ApiSession api{maker};
  uint64_t handle = 0;
  SavingTestModule& module;

 private:
  SavingTestModule& start() {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule(SavingTestModule::kName);
    return dynamic_cast<SavingTestModule&>(api.getModuleByHandle(handle));
  }
};

}  // namespace quvane::test
