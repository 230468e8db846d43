# One interface target carries the warning set; every target of ours links it privately.
add_library(vyr_warnings INTERFACE)
target_compile_options(vyr_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports standard-library internals inlined into our code (std::regex's std::function
  # states, std::string's operator+) as maybe-uninitialized or overlapping copies, most of all under
  # the sanitizers' instrumentation (GCC bugs 105329, 105562). They are not in our code.
  target_compile_options(vyr_warnings INTERFACE -Wno-maybe-uninitialized -Wno-restrict)
endif()
