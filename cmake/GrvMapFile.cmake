# Writes PROGRAM.map beside the program from its text symbols; run by the
# POST_BUILD step of grv_map_file:
#   cmake -DPROGRAM=... -DNM=... -DAWK=... -P GrvMapFile.cmake
# The map is written to a temporary name and renamed over the old one.
get_filename_component(name ${PROGRAM} NAME)
set(map ${PROGRAM}.map)
execute_process(
    COMMAND ${NM} -n -C -f sysv ${PROGRAM}
    COMMAND ${AWK} -v program=${name} -f ${CMAKE_CURRENT_LIST_DIR}/grv_map.awk
    OUTPUT_FILE ${map}.tmp
    RESULTS_VARIABLE results)
foreach(result IN LISTS results)
    if(NOT result EQUAL 0)
        file(REMOVE ${map}.tmp)
        message(FATAL_ERROR "map file of ${PROGRAM} not made: ${results}")
    endif()
endforeach()
file(RENAME ${map}.tmp ${map})
