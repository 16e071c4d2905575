# The C client of the exported interface: compiled as strict C99 with every warning an error,
# linked with the shared library as any C program would be, and run as one test.
add_executable(test_api_c_client ${CMAKE_CURRENT_LIST_DIR}/c_client.c)
set_target_properties(test_api_c_client PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(test_api_c_client PRIVATE -std=c99 -Wall -Wextra -Werror -pedantic)
target_include_directories(test_api_c_client PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(test_api_c_client PRIVATE kvzip32 kvplatform)
add_test(NAME api.c_client COMMAND test_api_c_client)
set_tests_properties(api.c_client PROPERTIES TIMEOUT 120)

# A program that loads the library with dlopen, extracts through it and unloads it: the
# library must leave the process (no thread-local object with a destructor may pin it).
add_executable(test_api_unload_client ${CMAKE_CURRENT_LIST_DIR}/unload_client.c)
set_target_properties(test_api_unload_client PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(test_api_unload_client PRIVATE -std=c99 -Wall -Wextra -Werror -pedantic)
target_include_directories(test_api_unload_client PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(test_api_unload_client PRIVATE kvplatform ${CMAKE_DL_LIBS})
add_dependencies(test_api_unload_client kvzip32)
add_test(NAME api.unload_client
         COMMAND sh -c "d=$(mktemp -d) && cd \"$d\" && \"$0\" \"$1\"; s=$?; rm -rf \"$d\"; exit $s"
                 $<TARGET_FILE:test_api_unload_client> $<TARGET_FILE:kvzip32>)
set_tests_properties(api.unload_client PROPERTIES TIMEOUT 60)
