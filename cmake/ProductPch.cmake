# The standard headers that most product sources include, parsed once per tree instead of once per
# source (about a second of each sanitized compile), with the silenced false positives of their
# inlined code (see the header). Only standard headers belong there: no product source defines
# anything before its includes that they read, so including them first changes nothing. A
# precompiled header serves only compiles with the same code model, hence one host target for
# position-independent code and one for the rest.
set(QUVANE_PRODUCT_PCH_HEADERS "${CMAKE_CURRENT_LIST_DIR}/pch/system_headers.hpp")

# Gives every product target of `dirs` the shared precompiled header; called once all targets exist,
# since a MEX module makes the libraries it links position independent after they are defined.
function(quvane_use_product_pch)
  foreach(dir IN LISTS ARGN)
    _quvane_collect_targets("${dir}" targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      if(pic OR type MATCHES "^(SHARED|MODULE)_LIBRARY$")
        set(host quvane_product_pch_pic)
      else()
        set(host quvane_product_pch)
      endif()
      if(NOT TARGET ${host})
        add_library(${host} STATIC "${PROJECT_SOURCE_DIR}/cmake/pch/pch_host.cpp")
        if(host STREQUAL quvane_product_pch_pic)
          set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        endif()
        target_precompile_headers(${host} PRIVATE ${QUVANE_PRODUCT_PCH_HEADERS})
      endif()
      get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
      if(visibility)
        # clang refuses a precompiled header made for another visibility: the target parses its own.
        target_precompile_headers(${target} PRIVATE ${QUVANE_PRODUCT_PCH_HEADERS})
      else()
        target_precompile_headers(${target} REUSE_FROM ${host})
      endif()
    endforeach()
  endforeach()
endfunction()
