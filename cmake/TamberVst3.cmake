# tamber_add_vst3_plugin(<target> BUNDLE <dir> SOURCES <files...> [LIBRARIES <libs...>])
#
# Builds a VST 3 bundle <dir> (for example korvel.vst3) in the build tree,
# in <build>/vst3/<dir>: the module Contents/<arch>-linux/<name>.so, made
# like the other plug-in libraries (tamber_link_plugin) around the VST 3
# boundary and exporting GetPluginFactory, ModuleEntry and ModuleExit only.
# The sources must define tamber::createPlugin and tamber::vst3Description.
# TAMBER_VST3_BUNDLE_DIR_<target> names the bundle folder,
# TAMBER_VST3_ARCH_DIR_<target> the folder holding the module and
# TAMBER_VST3_ARCH_LINKS_<target> the other folder names that lead to it.
#
# The folder is named as hosts name the processor they run on (what uname
# says on Linux): x86_64-linux, aarch64-linux, and for 32-bit ARM
# armv7l-linux with the links arm-linux and armv7hl-linux, which other 32-bit
# hosts use, and aarch64-linux: a 32-bit system on a 64-bit kernel (the
# default on some boards) answers aarch64 to the hosts that ask uname, and
# only the 32-bit module can load into their processes. A 64-bit system
# installs the arm64 bundle, whose aarch64-linux holds the 64-bit module.

set(TAMBER_VST3_PLUGIN_MAP ${CMAKE_CURRENT_LIST_DIR}/vst3_plugin.map)
set(TAMBER_VST3_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../framework/vst3/vst3_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../framework/vst3/vst3_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../framework/vst3/vst3_text.cpp)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(TAMBER_VST3_ARCH x86_64-linux)
    set(TAMBER_VST3_LINKS "")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(TAMBER_VST3_ARCH aarch64-linux)
    set(TAMBER_VST3_LINKS "")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(TAMBER_VST3_ARCH armv7l-linux)
    set(TAMBER_VST3_LINKS arm-linux armv7hl-linux aarch64-linux)
else()
    set(TAMBER_VST3_ARCH ${CMAKE_SYSTEM_PROCESSOR}-linux)
    set(TAMBER_VST3_LINKS "")
endif()

function(tamber_add_vst3_plugin target)
    cmake_parse_arguments(PLUGIN "" "BUNDLE" "SOURCES;LIBRARIES" ${ARGN})
    get_filename_component(name ${PLUGIN_BUNDLE} NAME_WE)
    set(bundle ${CMAKE_BINARY_DIR}/vst3/${PLUGIN_BUNDLE})
    set(contents ${bundle}/Contents)

    add_library(${target} MODULE ${PLUGIN_SOURCES} ${TAMBER_VST3_SOURCES}
                                 ${KORVEL_PLUGIN_RUNTIME_SOURCES})
    target_link_libraries(${target} PRIVATE ${PLUGIN_LIBRARIES} tamber_framework)
    target_compile_definitions(${target} PRIVATE TAMBER_PLUGIN_VERSION="${PROJECT_VERSION}")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
                                               LIBRARY_OUTPUT_DIRECTORY ${contents}/${TAMBER_VST3_ARCH})
    tamber_link_plugin(${target} ${TAMBER_VST3_PLUGIN_MAP})

    foreach(link ${TAMBER_VST3_LINKS})
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E create_symlink ${TAMBER_VST3_ARCH} ${contents}/${link}
            VERBATIM)
    endforeach()
    set(TAMBER_VST3_BUNDLE_DIR_${target} ${bundle} PARENT_SCOPE)
    set(TAMBER_VST3_ARCH_DIR_${target} ${TAMBER_VST3_ARCH} PARENT_SCOPE)
    set(TAMBER_VST3_ARCH_LINKS_${target} ${TAMBER_VST3_LINKS} PARENT_SCOPE)
endfunction()
