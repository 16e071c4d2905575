# The functions of kvzip32_ext.h and tools/kvzip/library_internals.h, linked from the static
# library through the C headers only (no internal headers), as kvzip uses them.
add_executable(test_ext ${CMAKE_CURRENT_LIST_DIR}/extension_api_test.cpp)
target_include_directories(test_ext PRIVATE ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(test_ext PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
gtest_discover_tests(test_ext WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
# The 32-bit calls past 2 GiB beside their companions, on sparse files and on archives that
# zip makes of them; the two archive cases deflate gigabytes (label large).
add_executable(test_ext_limits ${CMAKE_CURRENT_LIST_DIR}/limits_test.cpp)
target_link_libraries(test_ext_limits PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
kv_discover_tests(test_ext_limits TIMEOUT 120
                  LARGE_CASES "LimitsArchiveTest.MembersPastTwoAndFourGiBGiveTheLimitThroughThe32BitCalls:\
LimitsArchiveTest.PercentagesOfAJobPastTheLimitStayPercentages")

# Names as UTF-8 text beside the files extraction makes, and plain lists of file names.
add_executable(test_ext_names ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp)
target_link_libraries(test_ext_names PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
kv_discover_tests(test_ext_names TIMEOUT 120
                  PERMISSION_CASES "NamesTest.ANameThatCannotBeReachedIsRefusedWithItsErrno")

# Members read into memory, to a writer or a descriptor, and members made from memory. The
# member past 2 GiB streams gigabytes through a writer (label large: once, in the main tree;
# under AddressSanitizer it outlasts any time-out on two cores).
add_executable(test_ext_memory ${CMAKE_CURRENT_LIST_DIR}/members_in_memory_test.cpp)
target_link_libraries(test_ext_memory PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
kv_discover_tests(test_ext_memory TIMEOUT 120
                  LARGE_CASES "MembersInMemoryTest.AMemberPastTwoGiBStreamsToAWriterAndIsRefusedABlock")

# KVArchiveExtractTo on real folders: absolute, relative and linked folders, hostile members
# judged against KVArchiveExtract, and two threads extracting at once.
add_executable(test_ext_extract_to ${CMAKE_CURRENT_LIST_DIR}/extract_to_test.cpp)
target_link_libraries(test_ext_extract_to PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
gtest_discover_tests(test_ext_extract_to WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The compression methods: which the build serves, their names, engines, levels and kits,
# and a round trip through an archive with each, judged by Python's zipfile.
add_executable(test_ext_methods ${CMAKE_CURRENT_LIST_DIR}/methods_api_test.cpp)
target_link_libraries(test_ext_methods PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
gtest_discover_tests(test_ext_methods WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The Passwords functions: the lists that decrypt and encrypt, the cipher and inner method of
# members, and round trips with each cipher, judged by Python's zipfile and 7z.
add_executable(test_ext_passwords ${CMAKE_CURRENT_LIST_DIR}/passwords_api_test.cpp)
target_link_libraries(test_ext_passwords PRIVATE kvtest_support kvzip32_static GTest::gtest_main)
gtest_discover_tests(test_ext_passwords WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
