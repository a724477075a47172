# Reproducible floating point on every target: IEEE semantics, no fused
# multiply-add, so x86_64, arm64 and armhf compute the same bits.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(KORVEL_SANITIZE)
    add_compile_options(-fsanitize=${KORVEL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KORVEL_SANITIZE})
    # Plug-in code has no RTTI, so the dynamic-type check cannot follow its
    # classes: test programs that use them would not even link.
    if(KORVEL_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize=vptr)
    endif()
endif()

# Warnings are errors in our own code (not in third-party sources built here).
function(korvel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
endfunction()

# The engine keeps single and double precision apart on purpose.
function(korvel_engine_warnings target)
    korvel_warnings(${target})
    target_compile_options(${target} PRIVATE -Wdouble-promotion)
endfunction()

# Code that goes into the plug-in library: no exceptions, no RTTI, hidden
# symbols, position-independent.
function(korvel_plugin_code target)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden
                                             -fvisibility-inlines-hidden)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# korvel_compile_alone(<target> <file>...): builds each file (a header of
# lane code, included into several instruction-set regions of its .cpp) in a
# source of its own that includes nothing else, so that none comes to need
# names its includer happens to define first.
function(korvel_compile_alone target)
    set(sources)
    foreach(file ${ARGN})
        string(MAKE_C_IDENTIFIER ${file} name)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/alone/${name}.cpp)
        file(CONFIGURE OUTPUT ${source}
             CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${file}\"\n" @ONLY)
        list(APPEND sources ${source})
    endforeach()
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}
                                                 ${CMAKE_CURRENT_SOURCE_DIR})
    korvel_warnings(${target})
endfunction()
