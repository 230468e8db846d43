# The test programs and the local peers they run against (tests/, sim/) are not what the tests
# judge. In builds with debug information they compile at -O1 with line tables only: sanitizer
# reports still name file and line, and these sources, most of them Beast and GoogleTest templates,
# build in about half the time -O2 -g takes. The product's libraries and programs keep the flags of
# the build type. Link it privately, after vyr_warnings.
add_library(vyr_test_code INTERFACE)
target_compile_options(vyr_test_code INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
