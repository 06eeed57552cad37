# Run by CPack on the files it is about to pack: gives each the time SOURCE_DATE_EPOCH names, so
# that the archive's entries carry that time and not the time of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h
    -d "@$ENV{SOURCE_DATE_EPOCH}" {} + COMMAND_ERROR_IS_FATAL ANY)
