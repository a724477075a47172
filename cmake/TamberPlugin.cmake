# tamber_add_plugin(<target> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds a VST 2.4 plug-in library <target>.so from an effect's sources: the
# VST 2.4 boundary's entry point is compiled into it (the framework itself is
# static libraries, from which an unreferenced entry point would be dropped),
# and the library exports VSTPluginMain only. The C++ runtime and libgcc are
# linked statically, so the library needs nothing beyond the C and
# mathematics libraries and never meets the host's C++ runtime. The runtime
# sources and link options of PluginRuntime.cmake come on top.
#
# A sanitizer build keeps the export list but links the runtimes dynamically
# and allows undefined symbols: the sanitizer runtime of the loading program
# provides them.

set(TAMBER_PLUGIN_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin.map)
set(TAMBER_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../framework/vst2/entry.cpp)
set(TAMBER_LV2_PLUGIN_MAP ${CMAKE_CURRENT_LIST_DIR}/lv2_plugin.map)
set(TAMBER_LV2_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../framework/lv2/lv2_entry.cpp)
set(TAMBER_LV2_BUNDLE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../framework/lv2/lv2_bundle.cpp)

# The link of every plug-in library, whatever its format: the runtime of
# PluginRuntime.cmake, the given export list, static C++ runtime.
function(tamber_link_plugin target map)
    set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${map})
    korvel_warnings(${target})
    korvel_plugin_code(${target})

    set(options ${KORVEL_PLUGIN_LINK_OPTIONS})
    # One version script only: the linker refuses a second anonymous one.
    if(NOT options MATCHES "--version-script")
        list(APPEND options LINKER:--version-script=${map})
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

function(tamber_add_plugin target)
    cmake_parse_arguments(PLUGIN "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${target} MODULE ${PLUGIN_SOURCES} ${TAMBER_ENTRY_SOURCE}
                                 ${KORVEL_PLUGIN_RUNTIME_SOURCES})
    target_link_libraries(${target} PRIVATE ${PLUGIN_LIBRARIES} tamber_vst2 tamber_framework)
    tamber_link_plugin(${target} ${TAMBER_PLUGIN_MAP})
endfunction()

# tamber_add_lv2_plugin(<target> BUNDLE <dir> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds an LV2 bundle <dir> (for example korvel.lv2) in the build tree: the
# plug-in library <target>.so, made like a VST 2.4 one but around the LV2
# entry point and exporting lv2_descriptor only, and its Turtle files
# (manifest, description, presets), written at build time by a small program
# that creates the effect from the same sources. In a cross build that
# program runs under CMAKE_CROSSCOMPILING_EMULATOR. The sources must define
# tamber::createPlugin and tamber::lv2Description. Building <target> builds
# the whole bundle; TAMBER_LV2_BUNDLE_DIR_<target> names its folder and
# TAMBER_LV2_TURTLE_<target> lists its Turtle files.
#
# The LV2 headers come from the build machine's lv2-dev: they are plain
# declarations for every processor, so a cross build takes them from there
# too, through a folder holding only them (never the build machine's whole
# include folder).
find_path(TAMBER_LV2_HEADERS lv2/core/lv2.h NO_CMAKE_FIND_ROOT_PATH
          HINTS /usr/include /usr/local/include)

set(TAMBER_LV2_HEADER_DIR ${CMAKE_BINARY_DIR}/lv2-headers)

function(tamber_add_lv2_plugin target)
    cmake_parse_arguments(PLUGIN "" "BUNDLE" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT TAMBER_LV2_HEADERS)
        message(WARNING "LV2 headers not found (Debian: lv2-dev): no ${PLUGIN_BUNDLE}")
        return()
    endif()
    set(headers ${TAMBER_LV2_HEADER_DIR})
    if(NOT EXISTS ${headers}/lv2)
        file(MAKE_DIRECTORY ${headers})
        file(CREATE_LINK ${TAMBER_LV2_HEADERS}/lv2 ${headers}/lv2 SYMBOLIC)
    endif()
    # Bundles get a folder of their own, so that LV2_PATH can name it alone.
    set(bundle ${CMAKE_BINARY_DIR}/lv2/${PLUGIN_BUNDLE})

    add_library(${target} MODULE ${PLUGIN_SOURCES} ${TAMBER_LV2_ENTRY_SOURCE}
                                 ${KORVEL_PLUGIN_RUNTIME_SOURCES})
    target_include_directories(${target} SYSTEM PRIVATE ${headers})
    target_link_libraries(${target} PRIVATE ${PLUGIN_LIBRARIES} tamber_framework)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${bundle})
    tamber_link_plugin(${target} ${TAMBER_LV2_PLUGIN_MAP})

    add_executable(${target}_turtle ${PLUGIN_SOURCES} ${TAMBER_LV2_BUNDLE_SOURCE})
    target_link_libraries(${target}_turtle PRIVATE ${PLUGIN_LIBRARIES} tamber_framework)
    korvel_warnings(${target}_turtle)
    # The description is named after the bundle: korvel.lv2/korvel.ttl.
    get_filename_component(name ${PLUGIN_BUNDLE} NAME_WE)
    set(turtle ${bundle}/manifest.ttl ${bundle}/${name}.ttl ${bundle}/presets.ttl)
    add_custom_command(
        OUTPUT ${turtle}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}
        COMMAND ${target}_turtle ${bundle} ${target}.so ${name}.ttl ${PROJECT_VERSION_MINOR}
                ${PROJECT_VERSION_PATCH}
        DEPENDS ${target}_turtle
        COMMENT "Writing the Turtle files of ${PLUGIN_BUNDLE}"
        VERBATIM)
    add_custom_target(${target}_bundle DEPENDS ${turtle})
    add_dependencies(${target} ${target}_bundle)
    set(TAMBER_LV2_BUNDLE_DIR_${target} ${bundle} PARENT_SCOPE)
    set(TAMBER_LV2_TURTLE_${target} ${turtle} PARENT_SCOPE)
endfunction()
