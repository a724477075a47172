# What every plug-in library links besides its own code, to keep its runtime
# needs to the C and mathematics libraries of older systems.
#   KORVEL_PLUGIN_RUNTIME_SOURCES: extra sources compiled into each plug-in
#   KORVEL_PLUGIN_LINK_OPTIONS:    extra link options for each plug-in
#
# A plug-in must load on the long-term distributions its users run (C library
# 2.28 and later) and must not bring a C++ runtime of its own into the host's
# process. tamber_add_plugin and tamber_add_lv2_plugin link the C++ runtime
# and the compiler support library statically, export the format's entry
# points alone and leave no symbol undefined; on top of that:
#   - framework/runtime/runtime_support.cpp supplies, compiled without exceptions,
#     every piece of the C++ runtime that plug-in code reaches, so none of the
#     prebuilt runtime (built with exceptions, and needing a recent C library
#     for its unwinder) is linked at all;
#   - exp, exp2, log, log2 and pow are bound to their first symbol versions
#     (--wrap, see runtime_support.cpp);
#   - the symbols of static libraries stay private, only libraries actually
#     used are recorded as needed, and everything is bound at load time, so a
#     library that cannot work fails to load instead of failing in the middle
#     of a session.
# scripts/check-plugin.sh checks the result on every build.
set(KORVEL_PLUGIN_RUNTIME_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../framework/runtime/runtime_support.cpp)

set(KORVEL_PLUGIN_LINK_OPTIONS
    LINKER:--wrap=exp,--wrap=exp2,--wrap=log,--wrap=log2,--wrap=pow
    LINKER:--exclude-libs,ALL
    LINKER:--as-needed
    LINKER:-z,now,-z,relro)

# The Debian name of the architecture the plug-in is built for, for the
# binary checks and the package. The toolchain files name it; otherwise it
# follows from the processor.
if(NOT DEFINED KORVEL_DEBIAN_ARCHITECTURE)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
        set(KORVEL_DEBIAN_ARCHITECTURE amd64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(KORVEL_DEBIAN_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
        set(KORVEL_DEBIAN_ARCHITECTURE armhf)
    else()
        execute_process(COMMAND dpkg --print-architecture
                        OUTPUT_VARIABLE KORVEL_DEBIAN_ARCHITECTURE
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
