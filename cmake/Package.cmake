# cpack -G DEB: the console as a Debian package (the Runtime component of cmake/Install.cmake): the
# program, the venue simulator, the desktop entry, the icon and the man page. The libraries and
# headers stay with cmake --install.
if(NOT TARGET vyrCryptoAPI)
  return()
endif()

set(CPACK_PACKAGE_NAME vyrcryptoapi)  # Debian package names are lower case
set(CPACK_PACKAGE_VENDOR "vyrCryptoAPI")
set(CPACK_PACKAGE_CONTACT "vyrCryptoAPI developers <maintainers@vyrcryptoapi.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console for crypto and FX trading venues")
set(CPACK_PACKAGE_DESCRIPTION "A Qt window and a text console over venue WebSocket streams and REST APIs,
with a local venue simulator (vyr-venue-sim, and --sim) for use without an account.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vyrcryptoapi_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The runtime packages of what the programs link (Debian 12 names and versions); dpkg-shlibdeps is
# not used, as dpkg-dev is not part of the build's dependencies.
set(vyr_deb_depends "libc6 (>= 2.34)" "libstdc++6 (>= 12)" "libgcc-s1" "libssl3 (>= 3.0.0)" "libcurl4 (>= 7.88.0)"
  "zlib1g (>= 1:1.2.13)")
get_target_property(vyr_console_links vyrCryptoAPI LINK_LIBRARIES)
if("vyr_qtview" IN_LIST vyr_console_links)  # the Qt window was built
  list(APPEND vyr_deb_depends "libqt6widgets6 (>= 6.4)" "libqt6gui6 (>= 6.4)" "libqt6core6 (>= 6.4)")
endif()
list(JOIN vyr_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
