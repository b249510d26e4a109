# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

# Sanitizer builds: once every target is known, each program that can make a QGuiApplication
# gets lsanhooks.cpp (see there). Included by the root CMakeLists.txt when ENABLE_SANITIZERS
# is on.
if(CMAKE_VERSION VERSION_LESS 3.19)
    message(FATAL_ERROR "ENABLE_SANITIZERS needs CMake 3.19 or later (cmake_language(DEFER))")
endif()
set(PORTAL_SANITIZER_HOOK ${CMAKE_CURRENT_LIST_DIR}/lsanhooks.cpp)

function(portal_add_sanitizer_hooks dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(type STREQUAL "EXECUTABLE" AND ("Qt5::Gui" IN_LIST libraries OR "testsupport" IN_LIST libraries))
            target_sources(${target} PRIVATE ${PORTAL_SANITIZER_HOOK})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        portal_add_sanitizer_hooks(${subdir})
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL portal_add_sanitizer_hooks ${CMAKE_SOURCE_DIR})
