#include "quvane/module_base/channel_bounds.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

std::string boundText(uint64_t count, bool listed, const std::string& branch) {
  const std::string n = std::to_string(count);
  if (!listed) return "a module takes at most " + n + " channels under " + branch;
  return "the device has " + n + " under " + branch + " (0 to " + std::to_string(count - 1) + ")";
}

}  // namespace

uint64_t countChildNodes(ClientSession& session, const std::string& branch) {
  const std::vector<std::string> names = session.listNodes(NodePaths(std::vector<NodePath>{NodePath(branch)}), 0);
  return static_cast<uint64_t>(std::count_if(names.begin(), names.end(), [](const auto& n) { return !n.empty(); }));
}

void ChannelBounds::refuseUnknownChannel(const std::string& path) {
  for (const SampleStream stream : kSampleStreams) {
    const auto channel = findSampleChannel(stream, path);
    if (!channel) continue;
    // "/dev1/demods/3/" less "3/"
    const std::string branch = channel->basePath.substr(0, channel->basePath.size() - channel->number.size() - 1);
    const Limit limit = limitOf(branch);
    const auto index = channel->index();
    if (index && *index < limit.count) return;
    QV_THROW(QVAPIException("Cannot subscribe " + path + ": it names channel " + channel->number + ", but " +
                                boundText(limit.count, limit.listed, branch) + ".",
                            QV_ERROR_INVALID_ARGUMENT));
  }
}

ChannelBounds::Limit ChannelBounds::limitOf(const std::string& branch) {
  const auto known = limits_.find(branch);
  if (known != limits_.end()) return known->second;
  uint64_t count = 0;
  try {
    count = countChildNodes(session_, branch);
  } catch (const QVException&) {
    // A branch the server cannot list: its subscribe tells what is wrong, the bound stays.
  }
  const Limit limit = count == 0 || count > kMaxDeviceChannels ? Limit{kMaxDeviceChannels, false} : Limit{count, true};
  return limits_[branch] = limit;
}

}  // namespace quvane
