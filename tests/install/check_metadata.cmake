# The metainfo and the desktop entry pass their validators without a single remark, and the
# metainfo's newest release is the version being built.
cmake_minimum_required(VERSION 3.25)

function(run_quiet)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${out}${err}" all)
  set(run_code ${code} PARENT_SCOPE)
  set(run_text "${all}" PARENT_SCOPE)
endfunction()

run_quiet(${APPSTREAMCLI} validate --pedantic --no-net --no-color ${METAINFO})
# Each remark is a line "E:", "W:", "I:" or "P:" (error, warning, info, pedantic).
if(NOT run_code EQUAL 0 OR run_text MATCHES "(^|\n)[EWIP]: ")
  message(FATAL_ERROR "appstreamcli validate --pedantic:\n${run_text}")
endif()

run_quiet(${DESKTOP_FILE_VALIDATE} ${DESKTOP})
if(NOT run_code EQUAL 0 OR NOT run_text STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate:\n${run_text}")
endif()

file(READ ${METAINFO} xml)
if(NOT xml MATCHES "<project_license>GPL-3.0-or-later</project_license>")
  message(FATAL_ERROR "the metainfo names no project licence GPL-3.0-or-later")
endif()
string(REGEX MATCH "<release version=\"([^\"]*)\"" release "${xml}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "newest release in the metainfo is '${CMAKE_MATCH_1}', the build is ${VERSION}")
endif()
