# The fuzz target's body, built with the project's compiler and run on every input kept in
# fuzz/regressions (inputs that once crashed it or ran it into a time-out), so that each
# stays mended in the normal and the sanitizer builds.
add_executable(test_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_archive.cpp
               $<TARGET_OBJECTS:kv_storage> $<TARGET_OBJECTS:kv_engines> $<TARGET_OBJECTS:kv_kits>
               $<TARGET_OBJECTS:kv_archive>)
target_include_directories(test_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/library)
target_compile_definitions(test_fuzz_replay PRIVATE KVZIP_BUILDING_LIBRARY
                           KV_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions")
target_link_libraries(test_fuzz_replay PRIVATE kvtest_support kvplatform ${KV_CODEC_LIBS} GTest::gtest_main
                      ${CMAKE_DL_LIBS})
gtest_discover_tests(test_fuzz_replay WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
