# tamber_add_plugin(<target> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds a VST 2.4 plug-in library <target>.so from an effect's sources: the
# framework's entry point is compiled into it (the framework itself is a
# static library, from which an unreferenced entry point would be dropped),
# and the library exports VSTPluginMain only. The C++ runtime and libgcc are
# linked statically, so the library needs nothing beyond the C and
# mathematics libraries and never meets the host's C++ runtime. The runtime
# sources and link options of PluginRuntime.cmake come on top.
#
# A sanitizer build keeps the export list but links the runtimes dynamically
# and allows undefined symbols: the sanitizer runtime of the loading program
# provides them.

set(TAMBER_PLUGIN_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin.map)
set(TAMBER_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../framework/entry.cpp)

function(tamber_add_plugin target)
    cmake_parse_arguments(PLUGIN "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${target} MODULE ${PLUGIN_SOURCES} ${TAMBER_ENTRY_SOURCE}
                                 ${KORVEL_PLUGIN_RUNTIME_SOURCES})
    set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${TAMBER_PLUGIN_MAP})
    target_link_libraries(${target} PRIVATE ${PLUGIN_LIBRARIES} tamber_framework)
    korvel_warnings(${target})
    korvel_plugin_code(${target})

    set(options ${KORVEL_PLUGIN_LINK_OPTIONS})
    # One version script only: the linker refuses a second anonymous one.
    if(NOT options MATCHES "--version-script")
        list(APPEND options LINKER:--version-script=${TAMBER_PLUGIN_MAP})
    endif()
    if(KORVEL_SANITIZE)
        list(FILTER options EXCLUDE REGEX
             "^(-static-libstdc\\+\\+|-static-libgcc|LINKER:--no-undefined|LINKER:-z,defs)$")
    else()
        list(APPEND options -static-libstdc++ -static-libgcc LINKER:--no-undefined
                            LINKER:-z,defs)
        list(REMOVE_DUPLICATES options)
    endif()
    target_link_options(${target} PRIVATE ${options})
endfunction()
