#pragma once

// The device and module node-properties documents compiled into the program.

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"

namespace quvane {

/// File names that, in the working directory, replace the compiled-in documents.
inline constexpr const char* kDeviceNodePropsFile = "node_props.xml";
inline constexpr const char* kModuleNodePropsFile = "module_node_props.xml";

/// The compiled-in device document (instrument paths "/devN/..." and the server root "/qv").
NodePropsArray deviceNodePropsDocument();
/// The compiled-in module document (module parameters such as "sweep/start").
NodePropsArray moduleNodePropsDocument();

/// The process-wide properties of device paths, made on first use; the client sessions share it
/// and register their value preprocessors with it.
NodeProps& deviceNodeProps();
/// The process-wide properties of module parameters, made on first use.
NodeProps& moduleNodeProps();

}  // namespace quvane
