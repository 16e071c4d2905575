# Compares the kvzip32 functions that PROGRAM imports (its undefined dynamic symbols that the
# library exports) with the sorted list in EXPECTED.
execute_process(COMMAND nm -D --undefined-only ${PROGRAM} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "[ \t](newKV[A-Za-z0-9_]*|deleteKV[A-Za-z0-9_]*|KV[A-Za-z0-9_]*|Strip[A-Za-z]*VB)"
       names "${undefined}")
set(imports)
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  list(APPEND imports ${name})
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT imports STREQUAL expected)
  string(REPLACE ";" "\n  " got "${imports}")
  message(FATAL_ERROR "zipview imports from kvzip32:\n  ${got}")
endif()
message(STATUS "zipview imports exactly the expected functions")
