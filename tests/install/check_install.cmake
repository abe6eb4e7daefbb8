# Installs the build into temporary prefixes, as a user would, and checks what lands where:
#  - `--prefix P`: everything under P, the units in P/lib/systemd/system starting P/bin's
#    logger and collector;
#  - the same with DESTDIR: all of it under DESTDIR/P, the unit still naming P/bin;
#  - a prefix under the user's home: no unit (systemd would not load it).
cmake_minimum_required(VERSION 3.25)

function(install_into prefix destdir home)
  set(env ${CMAKE_COMMAND} -E env HOME=${home})
  if(destdir)
    list(APPEND env DESTDIR=${destdir})
  else()
    list(APPEND env --unset=DESTDIR)
  endif()
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${out}${err}")
  endif()
endfunction()

# Every regular file below root, relative to it, sorted.
function(files_below root out_var)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT found)
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

function(expect_files root)
  files_below(${root} found)
  foreach(wanted ${ARGN})
    if(NOT wanted IN_LIST found)
      list(JOIN found "\n  " shown)
      message(FATAL_ERROR "${wanted} missing under ${root}; installed:\n  ${shown}")
    endif()
  endforeach()
endfunction()

# Both units of a unit folder start the programs of bindir.
function(expect_units_run unit_dir bindir)
  foreach(pair "ionlog-logger@.service|ionlog-logger poll" "ionlog-collect.service|ionlog-collect ")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 unit)
    list(GET pair 1 command)
    file(READ ${unit_dir}/${unit} text)
    string(FIND "${text}" "exec ${bindir}/${command}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${unit_dir}/${unit} does not start ${bindir}/${command}:\n${text}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(common bin/ionlog bin/ionlog-logger bin/ionlog-sim
    share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
    share/icons/hicolor/256x256/apps/${APP_ID}.png share/doc/ionlog/copyright
    share/ionlog/translations/ionlog_en.qm etc/ionlog/logger.env.example
    etc/ionlog/collect.env.example share/doc/ionlog/examples/lab-broker/ionlog.conf
    share/doc/ionlog/examples/lab-broker/ionlog.acl)
set(units lib/systemd/system/ionlog-logger@.service lib/systemd/system/ionlog-collect.service)
# A home of its own, so that the prefixes below are outside it.
set(elsewhere ${WORK}/home-elsewhere)

# 1. A plain prefix holds every file, and nothing is written outside it.
set(prefix ${WORK}/opt/ionlog)
install_into(${prefix} "" ${elsewhere})
expect_files(${prefix} ${common} ${units})
files_below(${WORK} everything)
foreach(f ${everything})
  if(NOT f MATCHES "^opt/ionlog/")
    message(FATAL_ERROR "installed outside the prefix: ${WORK}/${f}")
  endif()
endforeach()
expect_units_run(${prefix}/lib/systemd/system ${prefix}/bin)
execute_process(COMMAND ${APPSTREAMCLI} validate --pedantic --no-net --no-color
                        ${prefix}/share/metainfo/${APP_ID}.metainfo.xml
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0 OR out MATCHES "(^|\n)[EWIP]: ")
  message(FATAL_ERROR "installed metainfo:\n${out}")
endif()

# 2. DESTDIR (how packages are staged): the files under DESTDIR, the unit naming the prefix.
set(stage ${WORK}/stage)
set(prefix /srv/ionlog-test-prefix)
install_into(${prefix} ${stage} ${elsewhere})
expect_files(${stage}${prefix} ${common} ${units})
expect_units_run(${stage}${prefix}/lib/systemd/system ${prefix}/bin)

# 3. Under the user's home: no unit, all else as before.
set(home ${WORK}/home/user)
set(prefix ${home}/.local)
install_into(${prefix} "" ${home})
expect_files(${prefix} ${common})
if(EXISTS ${prefix}/lib/systemd)
  message(FATAL_ERROR "a systemd unit was installed under the home: ${prefix}/lib/systemd")
endif()

# 4. /usr, as the Debian package is staged: the units and the settings examples where Debian 12
#    keeps them (/lib/systemd/system, /etc), the units starting /usr/bin's programs.
set(stage ${WORK}/deb)
install_into(/usr ${stage} ${elsewhere})
expect_files(${stage} usr/bin/ionlog-logger usr/bin/ionlog-collect ${units}
             etc/ionlog/logger.env.example etc/ionlog/collect.env.example
             usr/share/metainfo/${APP_ID}.metainfo.xml)
expect_units_run(${stage}/lib/systemd/system /usr/bin)

file(REMOVE_RECURSE ${WORK})
