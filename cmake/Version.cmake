# The one version number, from project(VERSION): every program prints it for --version, the CMake
# package and the pkg-config files carry it, and the Debian package is named after it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vyrVersion.h.in ${PROJECT_BINARY_DIR}/generated/vyrVersion.h @ONLY)
add_library(vyr_version INTERFACE)
target_include_directories(vyr_version INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
