# korvel_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>])
# One GoogleTest program, registered with CTest as one test. Under a cross
# build CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR.
function(korvel_add_test name)
    cmake_parse_arguments(TEST "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${TEST_SOURCES})
    target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} gmock gtest gtest_main)
    korvel_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
endfunction()

# korvel_check_plugin(<target> [ENTRY <symbol>...] [OBJECT])
# One test, <target>_binary_check, that checks a plug-in library the way a
# host's loader meets it (scripts/check-plugin.sh): machine, the entry point
# (VSTPluginMain unless ENTRY names others; data records rather than
# functions with OBJECT) as its only exports, dependencies,
# C library versions. A sanitizer build links the sanitizer's runtime, so
# there only the machine and the exports are checked. Call it once for every
# plug-in binary a tree builds.
function(korvel_check_plugin target)
    cmake_parse_arguments(CHECK "OBJECT" "" "ENTRY" ${ARGN})
    set(options "")
    foreach(entry ${CHECK_ENTRY})
        list(APPEND options --entry ${entry})
    endforeach()
    if(CHECK_OBJECT)
        list(APPEND options --object)
    endif()
    if(KORVEL_SANITIZE)
        list(APPEND options --sanitized)
    endif()
    add_test(NAME ${target}_binary_check
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-plugin.sh ${options}
                     $<TARGET_FILE:${target}> ${KORVEL_DEBIAN_ARCHITECTURE})
endfunction()
