# The functions of kvzip32_ext.h, linked from the static library through the C header only
# (no internal headers), as kvzip uses them.
add_executable(test_ext ${CMAKE_CURRENT_LIST_DIR}/extension_api_test.cpp)
target_link_libraries(test_ext PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
gtest_discover_tests(test_ext WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
