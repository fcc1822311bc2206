# Checks that the Windows program is one file that runs on its own, on every
# Windows from XP SP3 on, and says what it is:
# - it imports exactly the functions listed in windows-imports.txt, all of
#   them in system DLLs that XP SP3 has (a runtime DLL such as
#   libstdc++-6.dll or libgcc_s_dw2-1.dll would not be on a user's machine);
# - its PE header asks for no Windows newer than XP (5.01) and carries no
#   time stamp, so that two builds of the same sources are the same bytes;
# - it is at most MAX_BYTES long;
# - it carries its manifest and its version information.
#   cmake -DOBJDUMP=... -DEXECUTABLE=... -DIMPORTS=windows-imports.txt
#         -DMAX_BYTES=... -P check_windows_exe.cmake
cmake_minimum_required(VERSION 3.20)
set(problems "")

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
    OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${EXECUTABLE}")
endif()

# The imports as "DLL!function" entries. objdump prints each DLL as a
# "DLL Name:" line followed by tab-indented lines, one for each function.
set(imported "")
string(REGEX MATCHALL "DLL Name: [^\n]+(\n\t[^\n]*)*" dll_blocks "${dump}")
if(NOT dll_blocks)
    message(FATAL_ERROR "no import table found in ${EXECUTABLE}")
endif()
foreach(block IN LISTS dll_blocks)
    string(REGEX MATCH "^DLL Name: ([^\n]+)" _ "${block}")
    set(dll "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t +[0-9]+ +[^\n]+" functions "${block}")
    foreach(line IN LISTS functions)
        string(REGEX MATCH "[^ \t\n]+$" function "${line}")
        list(APPEND imported "${dll}!${function}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES imported)

# The list kept in the repository, in the same form.
set(listed "")
set(dll "")
file(STRINGS ${IMPORTS} lines)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
        continue()
    elseif(line MATCHES "^\\[(.+)\\]$")
        set(dll "${CMAKE_MATCH_1}")
    elseif(dll STREQUAL "")
        message(FATAL_ERROR "${IMPORTS}: \"${line}\" comes before the first [DLL] line")
    else()
        list(APPEND listed "${dll}!${line}")
    endif()
endforeach()

foreach(entry IN LISTS imported)
    if(NOT entry IN_LIST listed)
        string(REPLACE "!" ";" entry "${entry}")
        list(GET entry 0 dll)
        list(GET entry 1 function)
        list(APPEND problems "it imports ${function} from ${dll}, which ${IMPORTS} does not list")
    endif()
endforeach()
foreach(entry IN LISTS listed)
    if(NOT entry IN_LIST imported)
        string(REPLACE "!" ";" entry "${entry}")
        list(GET entry 0 dll)
        list(GET entry 1 function)
        list(APPEND problems "${IMPORTS} lists ${function} from ${dll}, which it no longer imports")
    endif()
endforeach()
list(LENGTH imported import_count)
message(STATUS "imports ${import_count} functions")

foreach(field IN ITEMS MajorOSystemVersion MinorOSystemVersion
        MajorSubsystemVersion MinorSubsystemVersion)
    string(REGEX MATCH "\n${field}\t+([0-9]+)" _ "${dump}")
    set(${field} "${CMAKE_MATCH_1}")
endforeach()
set(os_version "${MajorOSystemVersion}.${MinorOSystemVersion}")
set(subsystem_version "${MajorSubsystemVersion}.${MinorSubsystemVersion}")
if(NOT os_version STREQUAL "5.1" OR NOT subsystem_version STREQUAL "5.1")
    list(APPEND problems "the PE header asks for OS version ${os_version} and subsystem version ${subsystem_version}, not 5.1 (Windows XP)")
endif()
string(REGEX MATCH "\nTime/Date\t+([^\n]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "Thu Jan  1 00:00:00 1970")
    list(APPEND problems "the PE header carries a time stamp: ${CMAKE_MATCH_1}")
endif()

file(SIZE ${EXECUTABLE} size)
message(STATUS "${size} bytes, at most ${MAX_BYTES} allowed")
if(size GREATER MAX_BYTES)
    list(APPEND problems "it is ${size} bytes long, more than ${MAX_BYTES}")
endif()

file(STRINGS ${EXECUTABLE} execution_level REGEX "requestedExecutionLevel level=\"asInvoker\"")
if(NOT execution_level)
    list(APPEND problems "it carries no manifest asking for the asInvoker level")
endif()
# Windows Vista, 7, 8, 8.1 and 10/11 each have an ID; XP has none and reads
# no compatibility section.
file(STRINGS ${EXECUTABLE} supported_os REGEX "supportedOS Id=")
list(LENGTH supported_os supported_os_count)
if(supported_os_count LESS 5)
    list(APPEND problems "its manifest names ${supported_os_count} supported systems, not 5")
endif()
file(STRINGS ${EXECUTABLE} version_strings ENCODING UTF-16LE
    REGEX "^(FileDescription|RM2k Vornalith Control Variable ID Changer|ProductVersion|Copyright \\(c\\) 2026 the vorn_varid_changer authors)$")
list(REMOVE_DUPLICATES version_strings)
list(LENGTH version_strings version_string_count)
if(version_string_count LESS 4)
    list(APPEND problems "its version information is incomplete: ${version_strings}")
endif()

if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "${EXECUTABLE}:\n  ${problems}")
endif()
message(STATUS "imports as listed, Windows XP as the least system, manifest and version information present")
