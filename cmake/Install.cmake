# SPDX-License-Identifier: MIT
# cmake --install: the program folder as one unit, as the program expects to find itself (the
# program, its libraries, the plug-in, "OTHER.qm" and the manual together), a launcher in bin/,
# the logger's link, the udev rule for the cables, the desktop entry and its icon, the manual
# pages, the licence and the changelog. cpack -G DEB packages the same tree under /usr. Only the
# program's own pieces go in: no tests, tools or test plug-ins.
if(WIN32 OR NOT TARGET meterview)
  return()
endif()

set(MV_INSTALL_PROGRAM_DIR "lib/meterview" CACHE STRING "The program folder, relative to the install prefix")

# The libraries sit beside the program and find each other through RPATH $ORIGIN. The stand-in
# layer and the simulation are part of the program here: it links them, and --simulate needs
# the simulation library.
set(_program_targets meterview meterview-log Linkpicker Hidwire Uartbridge winapi winshell SLABHIDtoUART sim)
foreach(target IN LISTS _program_targets)
  if(TARGET ${target})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${MV_INSTALL_PROGRAM_DIR}
      LIBRARY DESTINATION ${MV_INSTALL_PROGRAM_DIR})
  endif()
endforeach()
if(TARGET translations)
  install(FILES ${CMAKE_BINARY_DIR}/bin/OTHER.qm DESTINATION ${MV_INSTALL_PROGRAM_DIR})
endif()
if(TARGET manual)
  install(FILES "${CMAKE_BINARY_DIR}/bin/Software User Manual.pdf" DESTINATION ${MV_INSTALL_PROGRAM_DIR})
endif()

# The launcher finds the program folder from its own place, so a DESTDIR or an unpacked
# package runs as well as the installed tree.
file(RELATIVE_PATH MV_PROGRAM_DIR_FROM_BIN /prefix/bin /prefix/${MV_INSTALL_PROGRAM_DIR})
configure_file(${CMAKE_SOURCE_DIR}/app/linux/meterview.in ${CMAKE_BINARY_DIR}/install/meterview @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/meterview DESTINATION bin)

# The logger needs no start folder: on the PATH it is a link into the program folder, whose
# libraries it finds through its real location. The link is made here and installed as a file,
# so that the install manifest and the package list it like every other file.
if(TARGET meterview-log)
  file(CREATE_LINK ${MV_PROGRAM_DIR_FROM_BIN}/meterview-log ${CMAKE_BINARY_DIR}/install/meterview-log SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/install/meterview-log DESTINATION bin)
endif()
# Manual pages, made from each program's --help at build time, so they never fall behind it.
find_program(MV_HELP2MAN help2man)
if(NOT MV_HELP2MAN)
  message(FATAL_ERROR "help2man makes the manual pages: install it with scripts/install-deps.sh")
endif()
set(_man_dir ${CMAKE_BINARY_DIR}/man)
set(_man_pages)
set(_man_name_meterview "shows, records and charts the readings of a handheld multimeter")
set(_man_name_meterview-log "logs a handheld multimeter without a window, or presses its buttons")
foreach(program meterview meterview-log)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(_page ${_man_dir}/${program}.1)
  add_custom_command(OUTPUT ${_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
    # No cable, no display and no real device are needed to print the help.
    COMMAND ${CMAKE_COMMAND} -E env --unset=METERVIEW_SIMULATE QT_QPA_PLATFORM=offscreen METERVIEW_HIDRAW=0
            ASAN_OPTIONS=detect_leaks=0
            ${MV_HELP2MAN} --no-info --section=1 "--name=${_man_name_${program}}"
            --include=${CMAKE_SOURCE_DIR}/app/linux/${program}.h2m --output=${_page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${_page}
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/app/linux/${program}.h2m
    COMMENT "Making the manual page of ${program}"
    VERBATIM)
  list(APPEND _man_pages ${_page}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION share/man/man1)

# The licence in the Debian form and the package's history, where Debian keeps them.
set(_changelog ${CMAKE_BINARY_DIR}/install/changelog.Debian.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/app/linux/changelog > ${_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/linux/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(package_docs ALL DEPENDS ${_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/copyright ${_changelog} DESTINATION share/doc/meterview)
# What lintian reports of the package that is as intended, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/lintian-overrides DESTINATION share/lintian/overrides RENAME meterview)

install(FILES ${CMAKE_SOURCE_DIR}/app/linux/70-meterview.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/meterview.desktop DESTINATION share/applications)
get_property(_icon_dir GLOBAL PROPERTY MV_DESKTOP_ICON_DIR)
get_property(_icon_sizes GLOBAL PROPERTY MV_DESKTOP_ICON_SIZES)
foreach(size IN LISTS _icon_sizes)
  install(FILES ${_icon_dir}/${size}/meterview.png DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meterview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Readings of a handheld multimeter on a USB cable")
# The program's version with the package's own revision: 2.00-1 packages meterview 2.00.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION
  "Shows, records and charts the readings of a handheld multimeter connected
through a USB cable with a HID bridge inside, presses the meter's buttons
remotely, exports the records to a spreadsheet, prints them and saves the
charts as images. Every recorded reading is kept in a journal on disk that
survives a crash; meterview-log records and presses buttons without a window.")
set(CPACK_PACKAGE_CONTACT "meterview maintainers <maintainers@meterview.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# dpkg-shlibdeps also adds the exact Qt release (qtbase-abi-…) that the stand-in layer's use of
# Qt's private GUI interfaces ties the package to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Chinese interface needs a CJK font and Qt's own translations; documents open through the
# desktop's opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-wqy-microhei | fonts-noto-cjk, qttranslations5-l10n")
# Our own maintainer scripts: cpack would otherwise add an ldconfig call for the libraries below
# /usr/lib, which live in the program's private folder.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/app/linux/postinst ${CMAKE_SOURCE_DIR}/app/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
