# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

# The code under fuzzing: the plugin's own sources (without its entry point), compiled into the
# fuzz target, and the harness around them. Used by the libFuzzer build in this folder and by
# the test that replays the corpus and the kept findings in every ordinary build.
#
# What is missing for them goes into PORTAL_FUZZ_MISSING (Debian package names); the includer
# leaves its targets out when that is not empty.
set(PORTAL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PORTAL_FUZZ_MISSING)

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(DBUS1 QUIET IMPORTED_TARGET dbus-1)
    if(NOT DBUS1_FOUND)
        list(APPEND PORTAL_FUZZ_MISSING libdbus-1-dev)
    endif()
else()
    list(APPEND PORTAL_FUZZ_MISSING pkg-config libdbus-1-dev)
endif()

# portal_add_fuzz_core(<target>): a static library of the plugin's sources and the harness.
function(portal_add_fuzz_core target)
    get_target_property(plugin_dir qxdgdesktopportal SOURCE_DIR)
    get_target_property(plugin_sources qxdgdesktopportal SOURCES)
    get_target_property(plugin_definitions qxdgdesktopportal COMPILE_DEFINITIONS)
    set(sources)
    foreach(source ${plugin_sources})
        if(NOT source MATCHES "\\.cpp$" OR source MATCHES "(^|/)main\\.cpp$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE ${source})
            set(source ${plugin_dir}/${source})
        endif()
        list(APPEND sources ${source})
    endforeach()

    add_library(${target}_plugin STATIC ${sources})
    target_include_directories(${target}_plugin PUBLIC ${plugin_dir} PRIVATE ${Qt5Gui_PRIVATE_INCLUDE_DIRS})
    target_link_libraries(${target}_plugin PUBLIC Qt5::Core Qt5::Gui Qt5::DBus)
    target_compile_definitions(${target}_plugin PRIVATE ${plugin_definitions})
    # The Wayland protocol's generated code, where the plugin is built with it.
    if(TARGET qxdgdesktopportal_wayland)
        target_link_libraries(${target}_plugin PRIVATE qxdgdesktopportal_wayland ${CMAKE_DL_LIBS})
    endif()

    add_library(${target} STATIC ${PORTAL_FUZZ_DIR}/portalsink.cpp ${PORTAL_FUZZ_DIR}/fuzzharness.cpp)
    target_include_directories(${target} PUBLIC ${PORTAL_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests/shared
        ${FUZZED_DATA_PROVIDER_DIR} ${Qt5Gui_PRIVATE_INCLUDE_DIRS})
    target_link_libraries(${target} PUBLIC ${target}_plugin PkgConfig::DBUS1 Qt5::Core Qt5::Gui Qt5::DBus)
endfunction()

# libFuzzer's FuzzedDataProvider is a header of its own that any compiler takes; it is reached
# through a forwarding header, since clang's include folder must not shadow another compiler's.
file(GLOB _clang_includes /usr/lib/llvm-*/lib/clang/*/include)
find_file(FUZZED_DATA_PROVIDER_HEADER fuzzer/FuzzedDataProvider.h PATHS ${_clang_includes})
if(FUZZED_DATA_PROVIDER_HEADER)
    set(FUZZED_DATA_PROVIDER_DIR ${CMAKE_BINARY_DIR}/fuzz-include)
    set(_forward "#include \"${FUZZED_DATA_PROVIDER_HEADER}\"\n")
    set(_forward_file ${FUZZED_DATA_PROVIDER_DIR}/fuzzer/FuzzedDataProvider.h)
    set(_old_forward)
    if(EXISTS ${_forward_file})
        file(READ ${_forward_file} _old_forward)
    endif()
    # Written only when it changes, so that a new configure does not rebuild what includes it.
    if(NOT "${_old_forward}" STREQUAL "${_forward}")
        file(WRITE ${_forward_file} "${_forward}")
    endif()
else()
    list(APPEND PORTAL_FUZZ_MISSING libclang-rt-14-dev)
endif()

set(PORTAL_FUZZ_TARGETS request response)
