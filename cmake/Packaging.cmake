# Installing like a desktop program: the programs in bin/, the target list
# and the sample firmware in share/brennwerk/, a menu entry with its icon.
# CPack builds a Debian package from the same install (make package).
include(GNUInstallDirs)

# The program finds its data folder from its own folder (bin/ -> share/),
# so the tree works under any prefix.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/core/Installed.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BRENNWERK_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}"
  BRENNWERK_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}")

set(BRENNWERK_PROGRAMS brennwerk-cli)
foreach(program brennwerk brennwerk-sim)
  if(TARGET ${program})
    list(APPEND BRENNWERK_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${BRENNWERK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(BRENNWERK_DATA ${CMAKE_INSTALL_DATADIR}/brennwerk)
install(FILES data/targets.cfi data/chipregs.cfi data/families.cfi DESTINATION ${BRENNWERK_DATA})
install(FILES data/sample/blink-f103.hex data/sample/blink-f103.bin data/sample/blink-f103.s
        DESTINATION ${BRENNWERK_DATA}/sample)
set(BRENNWERK_DOC ${CMAKE_INSTALL_DATADIR}/doc/brennwerk)
install(FILES README.md DESTINATION ${BRENNWERK_DOC})
if(TARGET brennwerk)
  install(FILES data/brennwerk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/brennwerk.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The menu entry opens .hex, .s19 and .bin files; these are their types.
  install(FILES packaging/brennwerk-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME brennwerk.xml)
endif()

# What a distribution expects beside the programs: the licence as a
# copyright file, the changelog, a manual page for each program (gzipped,
# without time stamps, as Debian ships them), bash completion. Not on
# Windows, which has none of these (nor, in a Qt command prompt, gzip).
if(NOT WIN32)
  set(BW_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
  function(brennwerk_gzip in out)
    configure_file(${in} ${out} @ONLY)
    execute_process(COMMAND gzip -9nkf ${out} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${out} failed")
    endif()
  endfunction()
  foreach(program ${BRENNWERK_PROGRAMS})
    brennwerk_gzip(${CMAKE_SOURCE_DIR}/packaging/man/${program}.1.in ${BW_PACKAGING_OUT}/${program}.1)
    install(FILES ${BW_PACKAGING_OUT}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # A native package: its one changelog is changelog.gz.
  brennwerk_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${BW_PACKAGING_OUT}/changelog)
  install(FILES ${BW_PACKAGING_OUT}/changelog.gz packaging/copyright DESTINATION ${BRENNWERK_DOC})
  install(FILES packaging/bash-completion/brennwerk-cli
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# --- the Debian package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brennwerk)
set(CPACK_PACKAGE_VENDOR Brennwerk)
set(CPACK_PACKAGE_CONTACT "The Brennwerk developers <dev@brennwerk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "STM32 programmer over the serial bootloader")
# The summary above is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Brennwerk programs STM32 microcontrollers through the bootloader in the
chip's system memory, over a serial port (the USART protocol of ST's
AN3155): chip test, erase, program, verify, blank check and read-out of
Intel HEX, S19 and binary images, in one German-language window, with a
command-line front end and a virtual chip for trying it without a board.
Free software under the MIT licence.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Library dependencies come from dpkg-shlibdeps; Qt only recommends the
# display plugins the window cannot start without. The SVG plugins draw the
# window's icon, the translations Qt's own dialogs in German.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET brennwerk)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, qt6-translations-l10n")
endif()
include(CPack)
