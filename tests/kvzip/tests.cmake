# kvzip against Info-ZIP and Python's zipfile: one GoogleTest program that runs the real
# tool on real folders and archives.
file(GLOB kvzip_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_kvzip ${kvzip_test_sources})
target_include_directories(test_kvzip PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_kvzip PRIVATE KV_KVZIP_EXE="$<TARGET_FILE:kvzip>"
                           KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(test_kvzip PRIVATE kvtest_support GTest::gtest_main)
add_dependencies(test_kvzip kvzip)
# The cases that root, who may read and write any folder, runs another way run as an
# ordinary user too (label permissions); the cases of files of 2 to 5 GiB (the archive past
# 4 GiB of stored members alone writes some 17 GB) run once in CI (label large).
kv_discover_tests(test_kvzip TIMEOUT 300 PERMISSION_CASES "KvzipSelectionTest.FailingUpdateKeepsTheOldMember:\
KvzipUpdateTest.AFailedUpdateLeavesTheArchiveByteForByte:\
KvzipArchivePathTest.EveryRewriteKeepsTheArchivesPermissionsAndOwner:\
KvzipArchivePathTest.AnArchiveInAFolderTheUserMayNotWrite"
                  LARGE_CASES "KvzipLargeTest.*:Sizes/KvzipDeflatedSizeTest.*:Peers/KvzipPeerArchiveTest.*")
