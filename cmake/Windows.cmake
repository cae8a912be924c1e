# Windows: an icon and a version resource for each program, taken from the
# project's version, so that Explorer shows what a file is.
#   brennwerk_windows_resource(NAME DESCRIPTION) writes rc/NAME.rc into the
#   build folder and sets BRENNWERK_RC_<NAME> to its path.
set(BW_RC_ICON ${CMAKE_SOURCE_DIR}/data/brennwerk.ico)
set(BW_RC_YEAR 2026)
# "1.06" -> 1,6,0,0: the resource's numbers are decimal fields.
string(REPLACE "." ";" _bw_parts "${PROJECT_VERSION}.0.0.0")
list(SUBLIST _bw_parts 0 4 _bw_parts)
set(BW_RC_VERSION_COMMAS "")
foreach(_bw_part ${_bw_parts})
  math(EXPR _bw_part "${_bw_part}")
  list(APPEND BW_RC_VERSION_COMMAS ${_bw_part})
endforeach()
string(REPLACE ";" "," BW_RC_VERSION_COMMAS "${BW_RC_VERSION_COMMAS}")

function(brennwerk_windows_resource name description)
  set(BW_RC_NAME ${name})
  set(BW_RC_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/rc/${name}.rc @ONLY)
  set(BRENNWERK_RC_${name} ${CMAKE_BINARY_DIR}/rc/${name}.rc PARENT_SCOPE)
endfunction()

if(WIN32)
  enable_language(RC)
  brennwerk_windows_resource(brennwerk-cli "Brennwerk Kommandozeile")
  # Written also when the window is not built here (the cross-build has no
  # Qt), so that the cross-build can at least compile it.
  brennwerk_windows_resource(brennwerk "Brennwerk STM32-Programmierer")
endif()
