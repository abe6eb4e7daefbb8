# The Debian package: everything the install() rules of the folders put in place (the window,
# the simulated meter, the logger and its service, translations, desktop entry, icon, metainfo),
# under /usr. Library dependencies come from dpkg-shlibdeps. Build it with scripts/package.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ionlog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ionlog")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The project's own address (its GitHub organisation's), reached through the homepage.
set(CPACK_PACKAGE_CONTACT "ionlog project <ionlog@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/ionlog/ionlog")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Collect results from a laboratory ion meter")
set(CPACK_PACKAGE_DESCRIPTION
    "ionlog polls a laboratory ion meter (pH, mV, temperature, ion concentrations) over an\n\
RS-232 line into a dBase table shown in a grid, downloads and clears the meter's notebook,\n\
and saves the rows as a DBF copy, an XML spreadsheet, an Excel workbook or CSV.\n\
ionlog-sim simulates a meter on a virtual port.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ionlog_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Files under /etc the folders declared (global property IONLOG_CONFFILES) are conffiles.
get_property(conffiles GLOBAL PROPERTY IONLOG_CONFFILES)
if(conffiles)
  list(JOIN conffiles "\n" conffiles_text)
  file(WRITE ${CMAKE_BINARY_DIR}/deb/conffiles "${conffiles_text}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/conffiles)
endif()
# The licence, as Debian wants it: /usr/share/doc/ionlog/copyright in the machine-readable
# format (SPDX-License-Identifier: GPL-3.0-or-later), the full text being in common-licenses.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The lab broker's mosquitto configuration and ACL that the README sets up.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/lab-broker/ionlog.conf
                ${PROJECT_SOURCE_DIR}/docs/lab-broker/ionlog.acl
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/lab-broker)
endif()
include(CPack)
