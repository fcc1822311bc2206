# Makes BUILD_DIR/ARCHIVE_NAME.tar.gz from what `cmake --install` puts in
# place, and BUILD_DIR/SHA256SUMS beside it. The same commit gives the same
# bytes wherever it is built: every entry has the time in the first line of
# TIME_FILE (written by cmake/archive_time.cmake, the same for the Windows
# zip), owner and group root (0), modes without the builder's umask, a fixed
# order, and the gzip header neither name nor time.
#   cmake -DBUILD_DIR=... -DTIME_FILE=... -DARCHIVE_NAME=... -P make_linux_archive.cmake
foreach(variable BUILD_DIR TIME_FILE ARCHIVE_NAME)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

file(STRINGS ${TIME_FILE} epoch LIMIT_COUNT 1)
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${TIME_FILE} holds no time for the archive's entries")
endif()

set(stage ${BUILD_DIR}/package-stage)
set(archive ${BUILD_DIR}/${ARCHIVE_NAME}.tar.gz)
file(REMOVE_RECURSE ${stage})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/${ARCHIVE_NAME}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND tar --create --format=gnu --sort=name --mtime=@${epoch}
        --owner=root:0 --group=root:0 --mode=u=rwX,go=rX
        -C ${stage} ${ARCHIVE_NAME}
    COMMAND gzip -9 -n
    OUTPUT_FILE ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})

file(SHA256 ${archive} hash)
get_filename_component(archive_file ${archive} NAME)
file(WRITE ${BUILD_DIR}/SHA256SUMS "${hash}  ${archive_file}\n")
message(STATUS "${archive} (sha256 ${hash})")
