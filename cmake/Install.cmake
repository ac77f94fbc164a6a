# What `cmake --install` puts where: the programs in bin/, and on Linux the dialog's desktop
# entry and icon, and a manual page for every program, made from its --help at build time.
include(GNUInstallDirs)

set(ORVAN_PROGRAMS orvan-fwupdate orvan-fwimage)
foreach(program orvan-devsim orvan-fwupdate-gui)
  if(TARGET ${program})
    list(APPEND ORVAN_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${ORVAN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET orvan-fwupdate-gui)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvan-fwupdate-gui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The art gives the icon in one size (gui/art/make_art.cpp draws it 48 x 48).
  install(FILES ${PROJECT_SOURCE_DIR}/gui/art/icon_157.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
    RENAME orvan-fwupdate-gui.png)
endif()

# Manual pages run the programs, so a cross build cannot make them, and a sanitizer build
# would have them report on their own exit.
find_program(ORVAN_HELP2MAN help2man)
find_program(ORVAN_GZIP gzip)
set(orvan_man_default OFF)
if(ORVAN_HELP2MAN AND ORVAN_GZIP AND NOT CMAKE_CROSSCOMPILING AND NOT ORVAN_SANITIZE)
  set(orvan_man_default ON)
endif()
option(ORVAN_MAN_PAGES "Make and install manual pages with help2man" ${orvan_man_default})
if(ORVAN_MAN_PAGES AND NOT WIN32)
  if(NOT ORVAN_HELP2MAN OR NOT ORVAN_GZIP)
    message(FATAL_ERROR "ORVAN_MAN_PAGES needs help2man and gzip (Debian: help2man)")
  endif()
  set(summary_orvan-fwupdate "check firmware images and update an Orvan Aulo display device")
  set(commands_orvan-fwupdate info detect update update-all ports)
  set(summary_orvan-fwupdate-gui "the Orvan Aulo FW Update Tool dialog")
  set(summary_orvan-devsim "the Orvan Aulo display device, simulated on a pseudo-terminal")
  set(summary_orvan-fwimage "write firmware image files for the Orvan Aulo FW Update Tool")
  set(commands_orvan-fwimage build sample)
  set(pages)
  foreach(program IN LISTS ORVAN_PROGRAMS)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
        "-DSUMMARY=${summary_${program}}" "-DSUBCOMMANDS=${commands_${program}}"
        -DHELP2MAN=${ORVAN_HELP2MAN} -DGZIP=${ORVAN_GZIP} -DOUTPUT=${page}
        -P ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(orvan-man-pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
