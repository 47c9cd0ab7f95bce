#include "quvane/node_props/standard_node_props.hpp"

#include <memory>

#include "quvane/node_props/node_props_context.hpp"

namespace quvane {
namespace detail {
// Written at build time from the XML documents.
NodePropsArray embeddedDeviceDocument();
NodePropsArray embeddedModuleDocument();
}  // namespace detail

NodePropsArray deviceNodePropsDocument() { return detail::embeddedDeviceDocument(); }

NodePropsArray moduleNodePropsDocument() { return detail::embeddedModuleDocument(); }

NodeProps& deviceNodeProps() {
  static NodeProps props(
      std::make_shared<GenericNodePropsContext>(kDeviceNodePropsFile, deviceNodePropsDocument()));
  return props;
}

NodeProps& moduleNodeProps() {
  static NodeProps props(
      std::make_shared<GenericNodePropsContext>(kModuleNodePropsFile, moduleNodePropsDocument()));
  return props;
}

}  // namespace quvane
