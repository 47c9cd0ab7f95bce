#include "machine_words.hpp"

#include <cstdio>
#include <exception>

#include "quvane/kadrel/device_constants.hpp"
#include "quvane/kadrel_backend/awg_assembler.hpp"

namespace kadrelc {

int printMachineWords(const std::vector<quvane::kadrel::Assembler>& records, std::uint32_t deviceType) {
  try {
    const auto constants = quvane::kadrel::getDeviceConstants(deviceType);
    quvane::kadrel::AWGAssembler assembler(constants);
    assembler.assembleAsmList(records);
    for (std::uint32_t word : assembler.getMachineCode()) std::printf("0x%08x\n", word);
  } catch (const std::exception& e) {
    std::printf("Assembly failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace kadrelc
