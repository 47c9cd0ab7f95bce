# Turns one register table (CSV: key,address,kind,direct,directTarget) into a constant array.
# Run with -DTYPE=<device type> -DINPUT=<csv> -DOUTPUT=<cpp>.
file(STRINGS "${INPUT}" _lines)
list(POP_FRONT _lines _header)
if(NOT _header STREQUAL "key,address,kind,direct,directTarget")
  message(FATAL_ERROR "${INPUT}: unexpected header '${_header}'")
endif()
set(_rows "")
set(_count 0)
foreach(_line IN LISTS _lines)
  string(REPLACE "," ";" _fields "${_line}")
  list(LENGTH _fields _n)
  if(NOT _n EQUAL 5)
    message(FATAL_ERROR "${INPUT}: row '${_line}' has ${_n} fields, not 5")
  endif()
  list(GET _fields 0 _key)
  list(GET _fields 1 _address)
  list(GET _fields 2 _kind)
  list(GET _fields 3 _direct)
  list(GET _fields 4 _target)
  if(NOT _kind MATCHES "^(Integer|Long|Float|Double|Frequency|Phase)$" OR NOT _direct MATCHES "^[01]$"
     OR NOT _address MATCHES "^0x[0-9a-f]+$" OR NOT _target MATCHES "^0x[0-9a-f]+$"
     OR NOT _key MATCHES "^[A-Za-z0-9_/()]+$")
    message(FATAL_ERROR "${INPUT}: malformed row '${_line}'")
  endif()
  if(_direct STREQUAL "1")
    set(_direct true)
  else()
    set(_direct false)
  endif()
  string(APPEND _rows "    {\"${_key}\", {${_address}u, RegisterKind::${_kind}, ${_direct}, ${_target}u}},\n")
  math(EXPR _count "${_count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; edit the table, not this file.
#include \"register_rows.hpp\"

namespace quvane::kadrel::detail {

namespace {
const RegisterRow kRowsType${TYPE}[${_count}] = {
${_rows}};
}  // namespace

std::span<const RegisterRow> registerRowsType${TYPE}() { return kRowsType${TYPE}; }

}  // namespace quvane::kadrel::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
