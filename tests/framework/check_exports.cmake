# Checks a plug-in library as the dynamic loader sees it:
#   cmake -DLIBRARY=<file> -DREADELF=<tool> -DCHECK_NEEDED=<ON|OFF> -P check_exports.cmake
# The only symbol it defines for others is VSTPluginMain, and (with
# CHECK_NEEDED) it needs no library but the C and mathematics libraries and,
# where the platform names it, the dynamic loader.

execute_process(COMMAND ${READELF} --dyn-syms -W ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
    #    Num:    Value          Size Type    Bind   Vis      Ndx Name
    if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
        set(bind ${CMAKE_MATCH_2})
        set(section ${CMAKE_MATCH_4})
        string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_5}")
        if(NOT section STREQUAL "UND" AND NOT bind STREQUAL "LOCAL")
            list(APPEND exported ${name})
        endif()
    endif()
endforeach()
if(NOT exported STREQUAL "VSTPluginMain")
    message(FATAL_ERROR "${LIBRARY} must export VSTPluginMain only; it exports: ${exported}")
endif()

if(CHECK_NEEDED)
    execute_process(COMMAND ${READELF} -d -W ${LIBRARY}
                    OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} could not read ${LIBRARY}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
    set(needed "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^.*\\[([^]]+)\\]$" "\\1" library "${entry}")
        list(APPEND needed ${library})
        if(NOT library MATCHES "^(libc|libm)\\.so\\.[0-9]+$" AND NOT library MATCHES "^ld-linux.*\\.so\\.[0-9]+$")
            message(FATAL_ERROR "${LIBRARY} needs ${library}; only libc and libm are allowed")
        endif()
    endforeach()
    message(STATUS "${LIBRARY} needs: ${needed}")
endif()
message(STATUS "${LIBRARY} exports: ${exported}")
