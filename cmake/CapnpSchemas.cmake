# Compiles the Cap'n Proto session and orchestrator schemas of src/protocol/capnp/schema to C++.
# The schemas are compiled with their folder as source prefix, so that their display names are
# "quvane/session/session_protocol.capnp" and so on; the generated files land below
# <root>/quvane/capnp/generated/ so that they are included under the header prefix quvane/capnp/.
# Sets <sources_var> to the generated sources and <include_var> to the include root.
get_filename_component(QUVANE_CAPNP_SCHEMA_DIR "${CMAKE_CURRENT_LIST_DIR}/../src/protocol/capnp/schema" ABSOLUTE)
set(QUVANE_CAPNP_SCHEMAS
  quvane/common/common.capnp
  quvane/session/session_protocol.capnp
  quvane/orchestrator/orchestrator_protocol.capnp)

function(quvane_compile_capnp_schemas sources_var include_var)
  set(schema_dir "${QUVANE_CAPNP_SCHEMA_DIR}")
  set(root "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(out "${root}/quvane/capnp/generated")
  set(inputs "")
  set(outputs "")
  set(sources "")
  foreach(schema IN LISTS QUVANE_CAPNP_SCHEMAS)
    list(APPEND inputs "${schema_dir}/${schema}")
    list(APPEND sources "${out}/${schema}.c++")
    list(APPEND outputs "${out}/${schema}.c++" "${out}/${schema}.h")
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}"
    COMMAND "${CAPNP_EXECUTABLE}" compile "-o${CAPNPC_CXX_EXECUTABLE}:${out}" "--src-prefix=${schema_dir}"
            -I "${CAPNP_INCLUDE_DIRECTORY}" ${inputs}
    DEPENDS ${inputs}
    COMMENT "Compiling the Cap'n Proto session and orchestrator schemas"
    VERBATIM)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${include_var} "${root}" PARENT_SCOPE)
endfunction()
