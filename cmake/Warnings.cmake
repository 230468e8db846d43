# One interface target carries the warning set; every target of ours links it privately.
# A static library's private links travel with its installed package, so the target is installed
# too (cmake/Install.cmake); its options are for our own build only and stay behind.
add_library(vyr_warnings INTERFACE)
set(vyr_warning_options -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports standard-library internals inlined into our code (std::regex's std::function
  # states, std::string's operator+) as maybe-uninitialized or overlapping copies, most of all under
  # the sanitizers' instrumentation (GCC bugs 105329, 105562). They are not in our code.
  list(APPEND vyr_warning_options -Wno-maybe-uninitialized -Wno-restrict)
endif()
target_compile_options(vyr_warnings INTERFACE "$<BUILD_INTERFACE:${vyr_warning_options}>")
