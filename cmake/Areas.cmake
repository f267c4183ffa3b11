# One static library per source area (src/<area>/), sources found by glob so
# that adding a file needs no edit here. An area in a subfolder of another
# (src/runner/console/) is its own library, named with "_" for "/"
# (tv_runner_console). An area without sources yet is an INTERFACE library so
# that its dependants still configure.
function(tilvaron_area area)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB _srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
    string(REPLACE "/" "_" _name ${area})
    set(_target tv_${_name})
    if(_srcs)
        add_library(${_target} STATIC ${_srcs})
        target_include_directories(${_target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${_target} PUBLIC ${ARG_DEPS})
    else()
        add_library(${_target} INTERFACE)
        target_include_directories(${_target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${_target} INTERFACE ${ARG_DEPS})
    endif()
    # What the area reaches: itself and whatever its dependencies reach
    # (cmake/CheckLayers.cmake holds its includes to that).
    set(_reach ${_name})
    foreach(_dep IN LISTS ARG_DEPS)
        if(_dep MATCHES "^tv_(.+)$")
            get_property(_theirs GLOBAL PROPERTY TILVARON_REACH_${CMAKE_MATCH_1})
            list(APPEND _reach ${_theirs})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _reach)
    set_property(GLOBAL PROPERTY TILVARON_REACH_${_name} ${_reach})
    set_property(GLOBAL APPEND PROPERTY TILVARON_AREAS ${area})
endfunction()

# After the last area: writes what each area reaches for the test
# "layering" and checks the sources against it now.
function(tilvaron_check_layers)
    set(TILVARON_LAYERS_FILE ${CMAKE_BINARY_DIR}/layers.cmake)
    get_property(_areas GLOBAL PROPERTY TILVARON_AREAS)
    set(_text "set(TILVARON_AREAS ${_areas})\n")
    foreach(_area IN LISTS _areas)
        string(REPLACE "/" "_" _name ${_area})
        get_property(_reach GLOBAL PROPERTY TILVARON_REACH_${_name})
        string(APPEND _text "set(TILVARON_REACH_${_name} ${_reach})\n")
    endforeach()
    file(WRITE ${TILVARON_LAYERS_FILE} "${_text}")
    set(TILVARON_SRC_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    include(${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
endfunction()

# Every test of a test program carries two labels: its kind, the folder under
# tests/ (unit, integration, e2e), and its area (ctest -L unit, -L engine).
# The tests are found when CTest runs, so the labels are set there, from the
# list the discovery leaves (<program>_TESTS), by a file CTest reads after it.
function(tilvaron_label_tests exe kind area)
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
    file(WRITE ${_file}
        "if(${exe}_TESTS)\n"
        "    set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${kind};${area}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# Test, helper and benchmark programs: one executable per file, linked to the
# area library named by the folder the file sits in (tests/unit/<area>/x_test.cpp).
function(tilvaron_programs_in dir kind)
    get_filename_component(_kind ${dir} NAME)
    file(GLOB _areas LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
    foreach(area IN LISTS _areas)
        if(NOT IS_DIRECTORY ${dir}/${area})
            continue()
        endif()
        # Areas left out of this build (the windows without Qt Widgets).
        if(NOT TARGET tv_${area})
            continue()
        endif()
        file(GLOB _files CONFIGURE_DEPENDS ${dir}/${area}/*.cpp)
        foreach(f IN LISTS _files)
            get_filename_component(_name ${f} NAME_WE)
            set(_exe ${_name})
            add_executable(${_exe} ${f})
            target_link_libraries(${_exe} PRIVATE tv_${area})
            target_include_directories(${_exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
            target_compile_definitions(${_exe} PRIVATE
                TILVARON_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                TILVARON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
            if(kind STREQUAL "test")
                target_link_libraries(${_exe} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Qt6::Test)
                gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60)
                tilvaron_label_tests(${_exe} ${_kind} ${area})
            elseif(kind STREQUAL "bench")
                target_link_libraries(${_exe} PRIVATE benchmark::benchmark)
            endif()
        endforeach()
    endforeach()
endfunction()
