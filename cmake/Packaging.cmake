# The manual pages, the copyright file and the changelog, installed like everything else, and the Debian
# package that cpack builds from the same install rules (scripts/package.sh).

find_program(RELAYMARK_GZIP gzip REQUIRED)
set(relaymark_packaging_dir ${CMAKE_BINARY_DIR}/packaging)
set(relaymark_gzipped)

# Debian wants manual pages and changelogs compressed with gzip -9; -n leaves out the name and time stamp,
# so the same source gives the same bytes.
function(relaymark_gzip file)
    add_custom_command(OUTPUT ${file}.gz
                       COMMAND ${RELAYMARK_GZIP} -9nkf ${file}
                       DEPENDS ${file}
                       VERBATIM)
    set(relaymark_gzipped ${relaymark_gzipped} ${file}.gz PARENT_SCOPE)
endfunction()

set(relaymark_manpages relaymarkd)
if(RELAYMARK_BUILD_GUI)
    list(APPEND relaymark_manpages relaymark)
endif()
foreach(page IN LISTS relaymark_manpages)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${relaymark_packaging_dir}/${page}.1 @ONLY)
    relaymark_gzip(${relaymark_packaging_dir}/${page}.1)
    install(FILES ${relaymark_packaging_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${relaymark_packaging_dir}/changelog COPYONLY)
relaymark_gzip(${relaymark_packaging_dir}/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${relaymark_packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(relaymark_gzipped_docs ALL DEPENDS ${relaymark_gzipped})

# A Debian package installs into /usr whatever prefix this tree was configured with; DESTDIR keeps the
# paths written into the desktop entry and the service units those of the installed system.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relaymark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tamberlyn Divevezaza Ltd")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tamberlyn Divevezaza Ltd <packages@relaymark.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps (libqt6gui6 brings the X11 platform). Recommended:
# the certificates for https DynDNS servers and address pages, and for the desktop program the opener of
# its Help and Update pages' links. Qt's native Wayland platform is only suggested: without it the window
# runs through XWayland, and it would pull a QML stack onto every server.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
if(RELAYMARK_BUILD_GUI)
    string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", xdg-utils")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS qt6-wayland)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "announces a changing public IPv4 address by FTP, DynDNS and e-mail")
set(CPACK_PACKAGE_DESCRIPTION
    "Relaymark keeps a computer whose public IPv4 address changes reachable under a
fixed name. It fetches an address-check web page, picks out the address and,
when it changes, announces the new one: as a web page rendered from your
template and uploaded by FTP, as a DynDNS update of your host name, and by
e-mail. Afterwards it can run a program of yours.

Two programs share one engine and one settings file: relaymark, a desktop
program that lives in the notification area, and relaymarkd, the same engine
without a window, for servers and scripts, with systemd user units that run
it as a service.")
include(CPack)
