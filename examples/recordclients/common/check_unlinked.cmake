# A record program loads libkvzip32.so from its folder at start instead of linking it: the
# program must not name the library among its needed libraries, and the copy the build puts
# beside it must be there. Run as cmake -DPROGRAM=... -P check_unlinked.cmake.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libkvzip32")
  message(FATAL_ERROR "${PROGRAM} links libkvzip32.so; it must load it at start")
endif()
get_filename_component(folder ${PROGRAM} DIRECTORY)
if(NOT EXISTS ${folder}/libkvzip32.so)
  message(FATAL_ERROR "no libkvzip32.so beside ${PROGRAM}")
endif()
