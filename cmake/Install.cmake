# cmake --install: the program folder as one unit, as the program expects to find itself (the
# program, its libraries, the plug-in, "OTHER.qm" and the manual together), a launcher in bin/,
# the udev rule for the cables, the desktop entry and its icon. cpack -G DEB packages the same
# tree under /usr. Only the program's own pieces go in: no tests, tools or test plug-ins.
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
# libraries it finds through its real location.
if(TARGET meterview-log)
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK ../${MV_INSTALL_PROGRAM_DIR}/meterview-log \"\${_bin}/meterview-log\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/meterview-log\")")
endif()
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
set(CPACK_PACKAGE_DESCRIPTION
  "Shows, records and charts the readings of a handheld multimeter connected through a USB cable
with a HID bridge inside, presses the meter's buttons remotely, exports the records to a
spreadsheet, prints them and saves the charts as images.")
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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/app/linux/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
