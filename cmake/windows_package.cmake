# The Windows program's installer and zip: the executable with everything it needs beside it, as no
# package manager brings it there: Qt's libraries and the plugins Qt loads at run time, PortAudio,
# and MinGW's run-time libraries. The installer is 64-bit, asks nothing, makes a Start-menu entry
# and an uninstaller that removes all it installed, and is listed among the installed apps.

set(bin ${CMAKE_INSTALL_BINDIR})
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    DESTINATION ${bin})
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${bin}/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${bin}/styles)
find_file(METRONOME_PORTAUDIO_DLL libportaudio-2.dll PATH_SUFFIXES bin REQUIRED)
install(FILES ${METRONOME_PORTAUDIO_DLL} DESTINATION ${bin})
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libssp-0.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "the compiler's ${dll} was not found")
    endif()
    install(FILES ${path} DESTINATION ${bin})
endforeach()

# Stripped as installed (the libraries' debugging symbols are most of their size), the program too.
install(CODE "
    file(GLOB_RECURSE binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bin}/*.dll\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bin}/*.exe\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \${binaries} COMMAND_ERROR_IS_FATAL ANY)
")

# Every file packed carries the commit's time (SOURCE_DATE_EPOCH), in the zip and in the installer.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/file_times.cmake)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Metronome)
set(CPACK_PACKAGE_VENDOR "Metronome developers")
set(CPACK_PACKAGE_VERSION ${METRONOME_VERSION_TEXT})
set(CPACK_PACKAGE_FILE_NAME metronome-${METRONOME_VERSION_TEXT}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Metronome)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Metronome)
set(CPACK_PACKAGE_EXECUTABLES metronome Metronome)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
# The installer stores no file times (one file CPack writes as it packs would carry the time of the
# build): the installed files take the time of their installation.
set(CPACK_NSIS_DEFINES "Target amd64-unicode\nSetDateSave off")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME Metronome)
set(CPACK_NSIS_DISPLAY_NAME Metronome)
set(CPACK_NSIS_MUI_ICON ${METRONOME_ICO})
set(CPACK_NSIS_MUI_UNIICON ${METRONOME_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME "${bin}\\\\metronome.exe")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${bin})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
include(CPack)
