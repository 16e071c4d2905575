# Compile tests of the wall around the library's internal headers: a program that includes
# one of them without KVZIP_BUILDING_LIBRARY must fail at that header's #error, and the same
# program with the definition must compile (so the failure is the guard's, not a missing
# path). One header of each layer; the compiler checks syntax only.
set(kv_guarded_headers storage/name.h engines/engine.h tools/tool_kit.h archive/archive.h
    api/api_support.h)
set(kv_guard_flags -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/library
    -I${CMAKE_SOURCE_DIR}/platform)
foreach(header IN LISTS kv_guarded_headers)
  string(MAKE_C_IDENTIFIER ${header} id)
  add_test(NAME layers.guard_refuses_${id}
           COMMAND ${CMAKE_CXX_COMPILER} ${kv_guard_flags} "-DKV_INTERNAL_HEADER=<${header}>"
                   ${CMAKE_CURRENT_LIST_DIR}/internal_header_client.cpp)
  # Passes only when the compiler prints the guard's own message.
  set_tests_properties(layers.guard_refuses_${id} PROPERTIES
                       PASS_REGULAR_EXPRESSION "error: #error \"an internal header of kvzip32")
  add_test(NAME layers.guard_admits_${id}
           COMMAND ${CMAKE_CXX_COMPILER} ${kv_guard_flags} -DKVZIP_BUILDING_LIBRARY
                   "-DKV_INTERNAL_HEADER=<${header}>" ${CMAKE_CURRENT_LIST_DIR}/internal_header_client.cpp)
endforeach()

# kvzip32_ext.h compiles as strict C99 with every warning an error.
add_test(NAME layers.ext_header_is_c99
         COMMAND ${CMAKE_C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only
                 -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/platform
                 ${CMAKE_CURRENT_LIST_DIR}/ext_header_client.c)
