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
