# Installing the plug-in and packaging it for Debian.
#
# `cmake --install` puts korvel.so in <prefix>/lib/vst, where Linux hosts look
# for VST 2.4 plug-ins (/usr/lib/vst, /usr/local/lib/vst, besides ~/.vst and
# the folders in VST_PATH), and the LV2 bundle korvel.lv2 in <prefix>/lib/lv2,
# where LV2 hosts look (/usr/lib/lv2, /usr/local/lib/lv2, besides ~/.lv2 and
# the folders in LV2_PATH). `cpack` in a build tree makes one Debian package
# for the architecture of that tree: korvel_<version>_<amd64|arm64|armhf>.deb,
# which installs /usr/lib/vst/korvel.so and /usr/lib/lv2/korvel.lv2/. The
# package holds the plug-in alone, in both formats; nothing else the tree
# installs goes into it.
if(NOT TARGET korvel)
    return()
endif()

install(TARGETS korvel LIBRARY DESTINATION lib/vst COMPONENT plugin)
if(TARGET korvel_lv2)
    install(TARGETS korvel_lv2 LIBRARY DESTINATION lib/lv2/korvel.lv2 COMPONENT plugin)
    install(FILES ${TAMBER_LV2_TURTLE_korvel_lv2} DESTINATION lib/lv2/korvel.lv2 COMPONENT plugin)
endif()

set(KORVEL_PACKAGE_MAINTAINER "Korvel maintainers <maintainers@korvel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR Korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "true-peak lookahead limiter and loudness maximiser (VST 2.4 and LV2 plug-in)")
# The summary is the first line of the package's description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvel raises the level of programme material by a chosen amount, matches
the output loudness to the input loudness, or only catches peaks, and it
keeps the output under a ceiling measured on interpolated (true-peak)
values. Its meters (peaks, short-term and integrated loudness, gain
reduction) appear as read-only parameters in the host's generic editor.
.
This package installs the plug-in library in /usr/lib/vst, where VST 2.4
hosts on Linux find it, and the same plug-in as the LV2 bundle korvel.lv2
in /usr/lib/lv2, where LV2 hosts find it (listed as Korvel).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KORVEL_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries need the C and mathematics libraries only (both in libc6),
# and scripts/check-plugin.sh holds them to symbol versions of 2.28 or older.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.28)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
# Only the plug-in component, whatever else the tree installs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};plugin;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

include(CPack)
