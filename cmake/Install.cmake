# cmake --install: the product's libraries as the CMake package vyrCryptoAPI (targets vyr::platform,
# vyr::websocket, vyr::services, vyr::api, vyr::venues), one pkg-config file per library, and the
# programs with their desktop entry, icon and man page. Two components: Development (libraries,
# headers, package files) and Runtime (programs); the Debian package holds Runtime.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vyr_include_subdir vyrCryptoAPI)  # one include folder: #include "vyrWebSocket_Client.h" as in our tree
set(vyr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vyrCryptoAPI)

# The venue family libraries are whatever vyr_venues gathers, so a new family is installed with it.
get_target_property(vyr_venue_families vyr_venues INTERFACE_LINK_LIBRARIES)
# In layer order, lowest first: a list by meaning, not a registration list.
set(vyr_libraries vyr_platform vyr_websocket vyr_services vyr_api ${vyr_venue_families} vyr_venues)
foreach(lib IN LISTS vyr_libraries)
  string(REGEX REPLACE "^vyr_" "" name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
  # An installed target cannot point at our source tree; say how to fix it rather than fail on export.
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    set(dirs "")
  endif()
  foreach(dir IN LISTS dirs)
    if(NOT dir MATCHES "^\\$<")
      message(FATAL_ERROR "${lib}: write its include folder as $<BUILD_INTERFACE:${dir}>, as the other libraries do")
    endif()
  endforeach()
  get_target_property(type ${lib} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    # Only what the public headers declare leaves a shared library (VYR_PUBLIC_BEGIN in vyrExport.h).
    set_target_properties(${lib} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})  # SameMajorVersion, as the package
  endif()
endforeach()
set_target_properties(vyr_warnings PROPERTIES EXPORT_NAME warnings)

install(TARGETS ${vyr_libraries} vyr_warnings EXPORT vyrCryptoAPITargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${vyr_include_subdir})

# Headers: every header of the installed libraries but the two that hold only inline text helpers
# and message texts for their sources. A public header must include neither; CI compiles each
# installed header on its own. What one layer calls in another (the random source, digests, the
# proxy stages) is public: a shared library could not reach it otherwise.
set(vyr_private_headers vyrText.h vyrWebSocket_Messages.h)
foreach(lib IN LISTS vyr_libraries)
  get_target_property(dir ${lib} SOURCE_DIR)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)  # a family's own folder comes with its own target
  foreach(header IN LISTS vyr_private_headers)
    list(REMOVE_ITEM headers ${dir}/${header})
  endforeach()
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${vyr_include_subdir} COMPONENT Development)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/src/platform/vyrExport.h ${PROJECT_BINARY_DIR}/generated/vyrVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${vyr_include_subdir} COMPONENT Development)

install(EXPORT vyrCryptoAPITargets NAMESPACE vyr:: DESTINATION ${vyr_cmake_dir} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vyrCryptoAPIConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vyrCryptoAPIConfig.cmake INSTALL_DESTINATION ${vyr_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vyrCryptoAPIConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vyrCryptoAPIConfig.cmake ${PROJECT_BINARY_DIR}/vyrCryptoAPIConfigVersion.cmake
  DESTINATION ${vyr_cmake_dir} COMPONENT Development)

# pkg-config: one file per library, found relative to itself so that any --prefix works. A static
# library's own dependencies are its user's link dependencies, so they go to Requires/Libs then;
# a shared library keeps them private.
file(RELATIVE_PATH vyr_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" vyr_pc_to_prefix "${vyr_pc_to_prefix}")
function(vyr_pkgconfig name description libs requires requires_private libs_private)
  if(BUILD_SHARED_LIBS)
    set(pc_requires_private "${requires_private}")
    set(pc_libs_private "${libs_private}")
  else()
    string(JOIN " " requires ${requires} ${requires_private})
    string(JOIN " " libs ${libs} ${libs_private})
    set(pc_requires_private "")
    set(pc_libs_private "")
  endif()
  set(pc_name ${name})
  set(pc_description "${description}")
  string(STRIP "${libs}" pc_libs)
  set(pc_requires "${requires}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vyr.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
endfunction()
set(vyr_family_libs)
foreach(lib IN LISTS vyr_venue_families)
  string(APPEND vyr_family_libs " -l${lib}")
endforeach()
vyr_pkgconfig(vyr-platform "vyrCryptoAPI platform layer: sockets, TLS, proxies, threads, HTTP"
  "-lvyr_platform" "openssl" "libcurl" "-pthread")
vyr_pkgconfig(vyr-websocket "vyrCryptoAPI WebSocket client" "-lvyr_websocket" "vyr-platform" "zlib" "")
vyr_pkgconfig(vyr-services "vyrCryptoAPI services: JSON, signing and encoding helpers, REST client base"
  "-lvyr_services" "vyr-platform" "" "")
vyr_pkgconfig(vyr-api "vyrCryptoAPI API component base" "-lvyr_api" "vyr-websocket vyr-services" "" "")
vyr_pkgconfig(vyr-venues "vyrCryptoAPI venue stream components and REST clients" "${vyr_family_libs}" "vyr-api" "" "")

# The programs, for the Debian package (cmake/Package.cmake) and for a plain install alike.
if(TARGET vyrCryptoAPI)
  install(TARGETS vyrCryptoAPI vyr-venue-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  if(BUILD_SHARED_LIBS)  # the programs find the libraries installed beside them
    file(RELATIVE_PATH vyr_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(vyrCryptoAPI vyr-venue-sim PROPERTIES INSTALL_RPATH "$ORIGIN/${vyr_bin_to_lib}")
  endif()

  # Debian policy 12.1: man pages are installed compressed with gzip -9n (no name or time stamp).
  set(vyr_man ${PROJECT_BINARY_DIR}/man/vyrCryptoAPI.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/vyrCryptoAPI.1.in ${vyr_man} @ONLY)
  add_custom_command(OUTPUT ${vyr_man}.gz COMMAND gzip -9nkf ${vyr_man} DEPENDS ${vyr_man}
    COMMENT "Compressing the man page")
  add_custom_target(vyr_man_page ALL DEPENDS ${vyr_man}.gz)
  install(FILES ${vyr_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vyrCryptoAPI.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vyrCryptoAPI.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
endif()
