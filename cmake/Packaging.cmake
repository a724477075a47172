# Installing the plug-in and the renderer, and packaging them for Debian.
#
# `cmake --install` puts korvel.so in <prefix>/lib/vst, where Linux hosts look
# for VST 2.4 plug-ins (/usr/lib/vst, /usr/local/lib/vst, besides ~/.vst and
# the folders in VST_PATH), and the LV2 bundle korvel.lv2 in <prefix>/lib/lv2,
# where LV2 hosts look (/usr/lib/lv2, /usr/local/lib/lv2, besides ~/.lv2 and
# the folders in LV2_PATH), the VST 3 bundle korvel.vst3 in <prefix>/lib/vst3,
# where VST 3 hosts on Linux look (/usr/lib/vst3, /usr/local/lib/vst3, besides
# ~/.vst3), and korvel.clap in <prefix>/lib/clap, where CLAP hosts look
# (/usr/lib/clap, besides ~/.clap and the folders in CLAP_PATH); korvel-render,
# where the tree builds it, goes to
# <prefix>/bin with its manual page (tools/CMakeLists.txt).
#
# `cpack` in a build tree makes the Debian packages for the architecture of
# that tree (amd64, arm64 or armhf):
# - korvel_<version>_<arch>.deb: the plug-in alone, in its three formats, needing
#   only the C library (2.28 or newer), so that it installs on older systems
#   too; the VST 3 bundle holds the module of its architecture only (see
#   TamberVst3.cmake for the folder names);
# - korvel-render_<version>_<arch>.deb, where the tree builds the renderer:
#   the renderer and its manual page. It needs the plug-in package of the
#   same version (it renders through korvel.so) and libsndfile, libebur128,
#   libsoxr and cairo, which dpkg-shlibdeps works out from the binary. Machines
#   that only render files install both and still no DAW; the plug-in's
#   users need not take the renderer's libraries.
# Nothing else the tree installs goes into them.
if(NOT TARGET korvel)
    return()
endif()

install(TARGETS korvel LIBRARY DESTINATION lib/vst COMPONENT plugin)
if(TARGET korvel_lv2)
    install(TARGETS korvel_lv2 LIBRARY DESTINATION lib/lv2/korvel.lv2 COMPONENT plugin)
    install(FILES ${TAMBER_LV2_TURTLE_korvel_lv2} DESTINATION lib/lv2/korvel.lv2 COMPONENT plugin)
endif()
if(TARGET korvel_vst3)
    set(contents lib/vst3/korvel.vst3/Contents)
    install(TARGETS korvel_vst3 LIBRARY DESTINATION ${contents}/${TAMBER_VST3_ARCH_DIR_korvel_vst3}
            COMPONENT plugin)
    # The other folder names are links to the module's folder.
    foreach(link ${TAMBER_VST3_ARCH_LINKS_korvel_vst3})
        install(CODE "file(CREATE_LINK ${TAMBER_VST3_ARCH_DIR_korvel_vst3}
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${contents}/${link}\" SYMBOLIC)"
                COMPONENT plugin)
    endforeach()
endif()
if(TARGET korvel_clap)
    install(TARGETS korvel_clap LIBRARY DESTINATION lib/clap COMPONENT plugin)
endif()

set(KORVEL_PACKAGE_MAINTAINER "Korvel maintainers <maintainers@korvel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# What Debian policy asks of every package besides its files: the copyright
# file and the changelog (changelog.gz, compressed with gzip -9n, as for a
# native package: the versions carry no Debian revision), in
# /usr/share/doc/<package>. The changelog is dated when the tree is
# configured (SOURCE_DATE_EPOCH, where set, fixes it).
set(KORVEL_PACKAGE_SOURCE korvel)
string(TIMESTAMP KORVEL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(korvelDocs ${CMAKE_BINARY_DIR}/package-docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${korvelDocs}/changelog @ONLY)
add_custom_command(OUTPUT ${korvelDocs}/changelog.gz
    COMMAND gzip -9nf -k ${korvelDocs}/changelog
    DEPENDS ${korvelDocs}/changelog
    COMMENT "Compressing the packages' changelog"
    VERBATIM)
add_custom_target(korvel_package_docs ALL DEPENDS ${korvelDocs}/changelog.gz)
add_dependencies(korvel korvel_package_docs)
function(korvel_package_docs package component)
    install(FILES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/copyright ${korvelDocs}/changelog.gz
            DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()
korvel_package_docs(korvel plugin)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR Korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME korvel)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
    "true-peak lookahead limiter and loudness maximiser (VST 2.4, VST 3, LV2, CLAP)
Korvel raises the level of programme material by a chosen amount, matches
the output loudness to the input loudness, or only catches peaks, and it
keeps the output under a ceiling measured on interpolated (true-peak)
values. Its meters (peaks, short-term and integrated loudness, gain
reduction) appear as read-only parameters in the host's generic editor.
.
This package installs the plug-in library in /usr/lib/vst, where VST 2.4
hosts on Linux find it, the same plug-in as the LV2 bundle korvel.lv2
in /usr/lib/lv2, where LV2 hosts find it (listed as Korvel), as the VST 3
bundle korvel.vst3 in /usr/lib/vst3, where VST 3 hosts find it, and as the
CLAP plug-in korvel.clap in /usr/lib/clap, where CLAP hosts find it. The
command-line renderer is in the package korvel-render.")
# The libraries need the C and mathematics libraries only (both in libc6),
# and scripts/check-plugin.sh holds them to symbol versions of 2.28 or older.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6 (>= 2.28)")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SUGGESTS korvel-render)

if(TARGET korvel-render)
    list(APPEND CPACK_COMPONENTS_ALL renderer)
    set(CPACK_DEBIAN_RENDERER_PACKAGE_NAME korvel-render)
    set(CPACK_DEBIAN_RENDERER_DESCRIPTION
        "render audio files through the Korvel limiter
korvel-render runs audio files through the Korvel limiter (the plug-in of
the package korvel) without a DAW and reports the loudness and peaks of
input and output, as BS.1770 meters read them. It can deliver a file at a
loudness and true-peak target, searching the plug-in's drive over a few
renders. It reads and writes what libsndfile does (WAV, FLAC, AIFF, OGG,
Opus, MP3, ...).")
    set(CPACK_DEBIAN_RENDERER_PACKAGE_DEPENDS "korvel (= ${PROJECT_VERSION})")
    korvel_package_docs(korvel-render renderer)
    # The rest (libsndfile, libebur128, libsoxr, cairo, the C and C++ runtimes) as
    # dpkg-shlibdeps reads them from the binary. cpack sets DEB_HOST_ARCH to
    # the tree's architecture, so that in a cross build dpkg-shlibdeps looks
    # for the target's libraries (installed through multiarch, with their
    # symbols files) and reads them with the target's objdump.
    set(CPACK_DEBIAN_RENDERER_PACKAGE_SHLIBDEPS ON)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/KorvelCPackConfig.cmake)
    file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE}
         CONTENT "set(ENV{DEB_HOST_ARCH} ${KORVEL_DEBIAN_ARCHITECTURE})\n")
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${KORVEL_PACKAGE_SOURCE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KORVEL_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

include(CPack)
