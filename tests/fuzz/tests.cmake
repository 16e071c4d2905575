# The fuzz target's body, built with the project's compiler and run on every input kept in
# fuzz/regressions (inputs that once crashed it or ran it into a time-out), so that each
# stays mended in the normal and the sanitizer builds, and on the seed archives that
# fuzz/make_seeds writes for fuzz/run_fuzz.sh (the hostile test archives, each read only and
# with every writing operation).
add_executable(make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
target_link_libraries(make_seeds PRIVATE kvtest_support ZLIB::ZLIB)

# The seeds are made when the build is, before test_fuzz_replay lists its cases: each seed
# is a case of its own. A seed whose hostile case is gone goes with the folder.
set(kv_fuzz_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)
add_custom_command(OUTPUT ${kv_fuzz_seeds}.made
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${kv_fuzz_seeds}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${kv_fuzz_seeds}
                   COMMAND make_seeds ${kv_fuzz_seeds}
                   COMMAND ${CMAKE_COMMAND} -E touch ${kv_fuzz_seeds}.made
                   DEPENDS make_seeds
                   COMMENT "Making the fuzz seeds in ${kv_fuzz_seeds}")
add_custom_target(fuzz_seeds DEPENDS ${kv_fuzz_seeds}.made)

add_executable(test_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_archive.cpp
               $<TARGET_OBJECTS:kv_storage> $<TARGET_OBJECTS:kv_engines> $<TARGET_OBJECTS:kv_kits>
               $<TARGET_OBJECTS:kv_archive>)
target_include_directories(test_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/library)
target_compile_definitions(test_fuzz_replay PRIVATE KVZIP_BUILDING_LIBRARY
                           KV_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions"
                           KV_FUZZ_SEEDS="${kv_fuzz_seeds}"
                           KV_FUZZ_METHOD_SEEDS="${CMAKE_SOURCE_DIR}/fuzz/method_seeds")
target_link_libraries(test_fuzz_replay PRIVATE kvtest_support kvplatform ${KV_CODEC_LIBS} GTest::gtest_main
                      ${CMAKE_DL_LIBS})
add_dependencies(test_fuzz_replay fuzz_seeds)
kv_discover_tests(test_fuzz_replay)
