# Installs the data component below PREFIX and checks that the sample folder
# (the "Hpgl Directory" default's) is there; PREFIX goes again afterwards.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                        --component data
                RESULT_VARIABLE result OUTPUT_QUIET)
set(folder "${PREFIX}/share/Korvel Lumetra/sample")
set(made FALSE)
if(IS_DIRECTORY "${folder}")
    set(made TRUE)
endif()
file(REMOVE_RECURSE "${PREFIX}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the install failed: ${result}")
endif()
if(NOT made)
    message(FATAL_ERROR "no folder ${folder}")
endif()
