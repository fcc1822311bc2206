# Finds the time that every entry of the packages (the Windows zip and the
# Linux archive) gets, the same way for both, so that the same commit gives
# the same packages from a git checkout and from a tree exported with
# `git archive`:
#   1. SOURCE_DATE_EPOCH, when it is set;
#   2. else, in a git checkout (SOURCE_DIR is the top of its work tree), the
#      committer time of HEAD;
#   3. else, in a tree exported with `git archive`, the committer time that
#      git wrote into cmake/commit_time.txt on export (export-subst in
#      .gitattributes);
#   4. else 1980-01-01 00:00:00 UTC (315532800), the earliest time a zip
#      entry can hold.
# Writes the time, in seconds since 1970-01-01 UTC, and where it came from to
# OUTPUT, as two lines ("315532800" and "fixed time", say):
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P archive_time.cmake
foreach(variable SOURCE_DIR OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(fixed_time 315532800)

function(commit_time_from_git result)
    set(${result} "" PARENT_SCOPE)
    find_program(GIT git)
    if(NOT GIT)
        return()
    endif()
    # Only when the source folder is the top of the work tree: an exported
    # tree unpacked inside some other checkout must not take that one's time.
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        return()
    endif()
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(NOT top STREQUAL source)
        return()
    endif()
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND stamp MATCHES "^[0-9]+$")
        set(${result} "${stamp}" PARENT_SCOPE)
    endif()
endfunction()

# In a checkout the file holds its placeholder, which is no number.
function(commit_time_from_export result)
    set(${result} "" PARENT_SCOPE)
    set(file ${SOURCE_DIR}/cmake/commit_time.txt)
    if(EXISTS ${file})
        file(STRINGS ${file} stamp LIMIT_COUNT 1)
        if(stamp MATCHES "^[0-9]+$")
            set(${result} "${stamp}" PARENT_SCOPE)
        endif()
    endif()
endfunction()

if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(time "$ENV{SOURCE_DATE_EPOCH}")
    set(origin "SOURCE_DATE_EPOCH")
    if(NOT time MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${time}")
    endif()
else()
    commit_time_from_git(time)
    set(origin "commit time, from git")
    if(time STREQUAL "")
        commit_time_from_export(time)
        set(origin "commit time, from the exported tree")
    endif()
    if(time STREQUAL "")
        set(time ${fixed_time})
        set(origin "fixed time")
    endif()
endif()
# A zip cannot hold an earlier time than 1980.
if(time LESS fixed_time)
    set(time ${fixed_time})
endif()

# Written only when it changes, so that what depends on it is not made again
# for nothing.
set(content "${time}\n${origin}\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} previous)
else()
    set(previous "")
endif()
if(NOT previous STREQUAL content)
    file(WRITE ${OUTPUT} "${content}")
endif()
message(STATUS "Package entry time: ${time} (${origin})")
