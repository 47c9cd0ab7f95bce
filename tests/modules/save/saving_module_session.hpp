#pragma once

// The saving test module made by an API session connected to a simulated data server of its own,
// for the tests that drive a module's saving end to end.

#include <cstdint>
#include <string>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "saving_test_module.hpp"

namespace quvane::test {

struct SavingModuleSession {
  explicit SavingModuleSession(const std::string& saveDirectory) : maker{saveDirectory}, api{maker} {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule(SavingTestModule::kName);
    module = &dynamic_cast<SavingTestModule&>(api.getModuleByHandle(handle));
  }

  sim::DataServerSim server;
  SavingTestModuleMaker maker;
  ApiSession api;
  uint64_t handle = 0;
  SavingTestModule* module = nullptr;
};

}  // namespace quvane::test
