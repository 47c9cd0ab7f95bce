# Compares the canonical text that `capnp compile -ocapnp` prints for the session and orchestrator
# schemas (ids, ordinals, and the data bits and pointer of every field) with the checked-in
# golden text. Arguments: CAPNP, SCHEMA_DIR, GOLDEN, ACTUAL (where to leave the text on a mismatch).
execute_process(
  COMMAND "${CAPNP}" compile -ocapnp "--src-prefix=${SCHEMA_DIR}"
          "${SCHEMA_DIR}/quvane/session/session_protocol.capnp"
          "${SCHEMA_DIR}/quvane/orchestrator/orchestrator_protocol.capnp"
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "capnp compile failed (${result}): ${errors}")
endif()
file(READ "${GOLDEN}" golden)
if(NOT actual STREQUAL golden)
  file(WRITE "${ACTUAL}" "${actual}")
  message(FATAL_ERROR "The compiled schemas differ from ${GOLDEN}; the compiler's text is in ${ACTUAL}. "
                      "Compare them with: diff -u ${GOLDEN} ${ACTUAL}")
endif()
message(STATUS "The compiled schemas match the golden text")
