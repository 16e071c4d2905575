# Compile tests of the wall around the library's internal headers: a program that includes
# one of them without KVZIP_BUILDING_LIBRARY must fail at that header's #error, and the same
# program with the definition must compile (so the failure is the guard's, not a missing
# path). One header of each layer; the compiler checks syntax only.
set(kv_guarded_headers storage/name.h engines/engine.h kits/tool_kit.h archive/archive.h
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
# The same program linked with the shared library, as any C program would be, calls companion
# functions through its exports.
add_executable(test_ext_header_client ${CMAKE_CURRENT_LIST_DIR}/ext_header_client.c)
set_target_properties(test_ext_header_client PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(test_ext_header_client PRIVATE -std=c99 -Wall -Wextra -Werror -pedantic)
target_link_libraries(test_ext_header_client PRIVATE kvzip32 kvplatform)
add_test(NAME layers.ext_client_links_the_shared_library COMMAND test_ext_header_client)
set_tests_properties(layers.ext_client_links_the_shared_library PROPERTIES TIMEOUT 120)

# Compile tests of the layer order (storage < engines < kits < archive < api): a source
# compiled with one layer's include root, as the library's own objects are, finds the
# headers of its layer and of the layers below, and a header of any higher layer is not
# there. The include paths are the layer target's own (with those of platform/ and zlib that
# its links bring), so these follow the build.
foreach(header IN LISTS kv_guarded_headers)
  get_filename_component(layer ${header} DIRECTORY)
  set(kv_header_of_${layer} ${header})
endforeach()
list(LENGTH KV_LAYERS kv_layer_count)
math(EXPR kv_last_layer "${kv_layer_count} - 1")
foreach(i RANGE ${kv_last_layer})
  list(GET KV_LAYERS ${i} layer)
  foreach(j RANGE ${kv_last_layer})
    list(GET KV_LAYERS ${j} other)
    set(header ${kv_header_of_${other}})
    string(MAKE_C_IDENTIFIER ${header} id)
    if(j LESS_EQUAL i)
      set(name layers.${layer}_includes_${id})
    else()
      set(name layers.${layer}_cannot_include_${id})
    endif()
    add_test(NAME ${name}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -DKVZIP_BUILDING_LIBRARY
                     "-I$<JOIN:$<TARGET_PROPERTY:kv_${layer},INCLUDE_DIRECTORIES>,;-I>"
                     "-DKV_LAYER_HEADER=\"${header}\""
                     ${CMAKE_CURRENT_LIST_DIR}/layer_source.cpp
             COMMAND_EXPAND_LISTS)
    if(j GREATER i)
      # Passes only when the compiler misses that very header, not one it includes.
      set_tests_properties(${name} PROPERTIES
                           PASS_REGULAR_EXPRESSION "fatal error: ${header}: No such file or directory")
    endif()
  endforeach()
endforeach()
