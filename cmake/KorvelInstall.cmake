# Installation and the Debian package: the programs into bin/, the page and data into
# share/korvel-dj/ (where an installed program looks for its resources), a menu entry, an
# icon and manual pages made from the programs' own --help text.

set(KORVEL_RESOURCES share/korvel-dj)

install(TARGETS korvel_app korvel_cli club_master korvel_grid setid_library_worker
        RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/korvel/ui/ DESTINATION ${KORVEL_RESOURCES}/korvel/ui)
if(EXISTS ${CMAKE_SOURCE_DIR}/workers)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/workers/ DESTINATION ${KORVEL_RESOURCES}/workers
          USE_SOURCE_PERMISSIONS)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvel-dj.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvel-dj.svg
        DESTINATION share/icons/hicolor/scalable/apps)

# Manual pages from the same text as --help, so the two never disagree. Sanitizer builds skip
# them: their programs are for the tests only.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP AND NOT KORVEL_SANITIZE AND NOT KORVEL_TSAN)
  set(man_pages)
  foreach(entry "korvel_cli|korvel|prepare DJ sets from the command line"
                "korvel_app|korvel_app|the Korvel DJ window")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 name)
    list(GET parts 2 summary)
    set(page ${CMAKE_BINARY_DIR}/man/${name}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --name=${summary}
              --output=${CMAKE_BINARY_DIR}/man/${name}.1 $<TARGET_FILE:${target}>
      COMMAND ${GZIP} -n -9 -f ${CMAKE_BINARY_DIR}/man/${name}.1
      DEPENDS ${target}
      COMMENT "Manual page ${name}(1)")
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
endif()

set(CPACK_PACKAGE_NAME korvel-dj)
set(CPACK_PACKAGE_VENDOR "Korvel DJ")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DJ set preparation: downloads, analysis, Mixxx and Pioneer exports")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvel DJ turns a list of wanted tracks into a prepared, playable DJ set: it resolves and "
    "downloads them, checks each download, names them by tempo and key, orders and masters the "
    "set, builds a Mixxx playlist and exports for rekordbox, Traktor, Serato and Pioneer sticks.")
set(CPACK_PACKAGE_CONTACT "Korvel DJ developers <dev@korvel-dj.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Libraries from what the programs link (dpkg-shlibdeps); the programs the engine drives by
# name are listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, yt-dlp, rubberband-cli")
include(CPack)
