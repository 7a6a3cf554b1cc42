# One static library per source folder, from every .cpp in it but main.cpp.
#   grv_library(NAME [QT] [DEPS lib...])
function(grv_library name)
    cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT srcs)
        # A folder whose units are still to come.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
        return()
    endif()
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
    if(A_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PUBLIC Qt6::Widgets)
        grv_qt_pch(${name})
    endif()
endfunction()

# The Qt headers the window units include most, precompiled once for every
# window library (GCC takes the header made with another library's Qt macros).
set(GRV_QT_PCH_HEADERS
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGridLayout> <QHBoxLayout>
    <QLabel> <QLineEdit> <QMenu> <QMenuBar> <QPlainTextEdit> <QPushButton> <QTimer>
    <QVBoxLayout> <QWidget>
    <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <string> <vector>)
function(grv_qt_pch target)
    if(NOT GRV_PCH)
        return()
    endif()
    if(NOT TARGET grv_qt_pch)
        set(holder ${PROJECT_BINARY_DIR}/grv_qt_pch.cpp)
        file(CONFIGURE OUTPUT ${holder} CONTENT "// Holds the window libraries' precompiled header.\n")
        add_library(grv_qt_pch OBJECT ${holder})
        target_link_libraries(grv_qt_pch PRIVATE Qt6::Widgets)
        target_precompile_headers(grv_qt_pch PRIVATE ${GRV_QT_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM grv_qt_pch)
endfunction()

# A test's or benchmark's own code: -Og and line tables only (GRV_QUICK_TEST_CODE).
function(grv_test_code target)
    if(GRV_QUICK_TEST_CODE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(${target} PRIVATE -Og -g1)
    endif()
endfunction()

# A program from main.cpp of the current folder; MAP gives it its map file,
# INSTALL makes cmake --install put it (and its map) in PREFIX/bin.
#   grv_program(NAME [MAP] [INSTALL] [DEPS lib...])
function(grv_program name)
    cmake_parse_arguments(A "MAP;INSTALL" "" "DEPS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    if(A_MAP)
        grv_map_file(${name})
    endif()
    if(A_INSTALL)
        install(TARGETS ${name} RUNTIME DESTINATION bin COMPONENT programs)
    endif()
    if(A_INSTALL AND A_MAP)
        # The exception reports name their addresses from the map beside
        # the program.
        install(FILES $<TARGET_FILE:${name}>.map DESTINATION bin COMPONENT programs)
    endif()
endfunction()

# After every link of a program target, writes its map file beside it (the
# program path with ".map" appended): its text symbols by offset, which the
# exception reports name addresses from.
#   grv_map_file(TARGET)
find_program(GRV_AWK NAMES mawk gawk awk REQUIRED)
function(grv_map_file target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM}
                -DAWK=${GRV_AWK} -P ${PROJECT_SOURCE_DIR}/cmake/GrvMapFile.cmake
        COMMENT "Map file of ${target}"
        VERBATIM)
endfunction()

# One GoogleTest executable per test folder; its label is its name, so a
# sanitizer tree can pick suites with ctest -L.
#   grv_tests(NAME [QT] [DEPS lib...])
function(grv_tests name)
    cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/main/test_main.cpp)
    target_link_libraries(${name} PRIVATE ${A_DEPS} grv_test_support GTest::gmock GTest::gtest)
    grv_test_code(${name})
    # GCC 12 warns inside <regex> when the sanitizers instrument it: a false
    # positive in the library's own code, which the tests' patterns pull in.
    if(GRV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
    endif()
    if(A_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_compile_definitions(${name} PRIVATE GRV_TEST_QT=1)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    endif()
    set_property(GLOBAL APPEND PROPERTY GRV_WINDOW_TESTS ${name})
    set(home ${PROJECT_BINARY_DIR}/testhome)
    # The test environment goes in front of the command through env: a list
    # in the ENVIRONMENT property reaches ctest cut down to its first item.
    set(environment /usr/bin/env QT_QPA_PLATFORM=offscreen GRV_DISCOVERY_TARGETS=none
        XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
        GRV_REGISTRY_ROOT=${home}/registry GRV_PROGRAM_FILES=${home}/programs
        GRV_BIN_DIR=${PROJECT_BINARY_DIR}/bin GRV_SOURCE_DIR=${PROJECT_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${environment}")
    if(GRV_TEST_SHARDS GREATER 0)
        # Each shard runs its share of the binary's tests in one process.
        math(EXPR last "${GRV_TEST_SHARDS} - 1")
        foreach(shard RANGE ${last})
            add_test(NAME ${name}/shard${shard}
                COMMAND ${environment} GTEST_TOTAL_SHARDS=${GRV_TEST_SHARDS}
                        GTEST_SHARD_INDEX=${shard} $<TARGET_FILE:${name}> --gtest_brief=1)
            set_tests_properties(${name}/shard${shard} PROPERTIES LABELS ${name} TIMEOUT 1200)
        endforeach()
        return()
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            LABELS ${name})
endfunction()

# A Google Benchmark program; never part of a test run.
function(grv_bench name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    if(NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
    grv_test_code(${name})
    set_property(GLOBAL APPEND PROPERTY GRV_BENCHMARKS ${name})
endfunction()
