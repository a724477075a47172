# tamber_add_plugin(<target> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds a VST 2.4 plug-in library <target>.so from an effect's sources: the
# framework's entry point is compiled into it, and the library exports
# VSTPluginMain only. The C++ runtime and libgcc are linked statically, so the
# library needs nothing beyond the C and mathematics libraries and never
# meets the host's C++ runtime.
#
# A sanitizer build keeps the export list but links the runtimes dynamically
# and allows undefined symbols, which the sanitizer runtime of the loading
# executable provides.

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
    target_link_options(${target} PRIVATE -Wl,--version-script=${TAMBER_PLUGIN_MAP}
                                          ${KORVEL_PLUGIN_LINK_OPTIONS})
    if(NOT KORVEL_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                                              -Wl,--no-undefined -Wl,-z,defs)
    endif()
endfunction()
