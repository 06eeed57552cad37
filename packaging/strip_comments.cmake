# Run by CPack on the files it is about to pack: removes from every ELF file the .comment section
# (the compilers' version strings), as Debian's own stripping does, before CPack splits off the
# debug symbols and strips the rest.
# The build's own objcopy (a cross build's knows its architecture), else the machine's.
if(CPACK_METRONOME_OBJCOPY)
    set(OBJCOPY "${CPACK_METRONOME_OBJCOPY}")
else()
    find_program(OBJCOPY objcopy REQUIRED)
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${file}"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
