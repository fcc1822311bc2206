# Checks that the Windows program is one file that runs on its own and says
# what it is: it imports system DLLs only (a runtime DLL such as
# libstdc++-6.dll or libgcc_s_dw2-1.dll would not be on a user's machine), and
# it carries its manifest and its version information.
#   cmake -DOBJDUMP=... -DEXECUTABLE=... -P check_windows_exe.cmake
set(system_dlls KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
    OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" entries "${dump}")
if(NOT entries)
    message(FATAL_ERROR "no import table found in ${EXECUTABLE}")
endif()
foreach(entry IN LISTS entries)
    string(REPLACE "DLL Name: " "" dll "${entry}")
    message(STATUS "imports ${dll}")
    list(FIND system_dlls "${dll}" known)
    if(known EQUAL -1)
        message(FATAL_ERROR "${EXECUTABLE} imports ${dll}, which is not a system DLL")
    endif()
endforeach()

file(STRINGS ${EXECUTABLE} execution_level REGEX "requestedExecutionLevel level=\"asInvoker\"")
if(NOT execution_level)
    message(FATAL_ERROR "${EXECUTABLE} carries no manifest asking for the asInvoker level")
endif()
file(STRINGS ${EXECUTABLE} supported_os REGEX "supportedOS Id=")
list(LENGTH supported_os supported_os_count)
if(supported_os_count LESS 5)
    message(FATAL_ERROR "${EXECUTABLE}'s manifest names ${supported_os_count} supported systems, not 5")
endif()
file(STRINGS ${EXECUTABLE} version_strings ENCODING UTF-16LE
    REGEX "^(FileDescription|RM2k Vornalith Control Variable ID Changer|ProductVersion|Made by the vorn_varid_changer project)$")
list(REMOVE_DUPLICATES version_strings)
list(LENGTH version_strings version_string_count)
if(version_string_count LESS 4)
    message(FATAL_ERROR "${EXECUTABLE}'s version information is incomplete: ${version_strings}")
endif()
message(STATUS "manifest and version information present")
