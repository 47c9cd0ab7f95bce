# Writes OUTPUT, a C++ source that holds DEVICE_DOCUMENT and MODULE_DOCUMENT as byte arrays.
# Byte arrays have no length limit in any compiler, unlike string literals.

function(embed_bytes file variable out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 32 bytes per line (CMake's regular expressions have no counted repetition).
  string(REPEAT "0x..," 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  set(${out} "const unsigned char ${variable}[] = {\n${bytes}\n};\nconst std::size_t ${variable}Size = ${size};\n"
      PARENT_SCOPE)
endfunction()

embed_bytes("${DEVICE_DOCUMENT}" deviceDocumentBytes device)
embed_bytes("${MODULE_DOCUMENT}" moduleDocumentBytes module)

file(WRITE "${OUTPUT}.tmp"
"// Generated from the node-properties documents; do not edit.
#include <cstddef>

#include \"quvane/node_props/node_props_context.hpp\"

namespace quvane::detail {
namespace {
${device}
${module}
}  // namespace

NodePropsArray embeddedDeviceDocument() {
  return NodePropsArray{reinterpret_cast<const char*>(deviceDocumentBytes), deviceDocumentBytesSize};
}

NodePropsArray embeddedModuleDocument() {
  return NodePropsArray{reinterpret_cast<const char*>(moduleDocumentBytes), moduleDocumentBytesSize};
}

}  // namespace quvane::detail
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
