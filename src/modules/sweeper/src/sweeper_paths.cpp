#include "quvane/module_sweeper/sweeper_paths.hpp"

#include "quvane/foundation/node_path_text.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"

namespace quvane {
const CompiledRegex& gridNodeCharactersRegex() {
  static const CompiledRegex regex(R"(^[a-z0-9\/]+$)", CompiledRegex::kIgnoreCase);
  return regex;
}

const CompiledRegex& oscFrequencyGridNodeRegex() {
  static const CompiledRegex regex("oscs/[0-9]/freq", CompiledRegex::kIgnoreCase);
  return regex;
}

const CompiledRegex& awgTriggerGridNodeRegex() {
  static const CompiledRegex regex("^awgs/[0-9]/sweep/awgtrigs/([0-3])$", CompiledRegex::kIgnoreCase);
  return regex;
}

const CompiledRegex& oscFrequencyNodeRegex() {
  static const CompiledRegex regex(R"((\/(dev[0-9]+)\/oscs\/([0-9]+)\/)freq$)", CompiledRegex::kIgnoreCase);
  return regex;
}

std::string relativeNodePath(const std::string& path) {
  std::string text = path;
  if (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  if (hasDevicePrefix(text)) {
    return stripDevicePrefix(text);
  }
  if (!text.empty() && text.front() == '/') {
    return text.substr(1);
  }
  return text;
}

std::optional<uint64_t> demodIndexFromPath(const NodePath& path) {
  const auto channel = sampleChannelOf(SampleStream::kDemod, path.string());
  if (!channel || channel->number.size() != 1) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(channel->number[0] - '0');
}

ModuleSave makeSweeperSave(threading::ExceptionHandler& carrier, BasicCoreModule& module, std::string& saveDirectory) {
  return ModuleSave(carrier, module.saveText(), module, saveDirectory, module.name(), "sweeper");
}

}  // namespace quvane
