# Sanitizers apply to the whole build so that every library and test shares one runtime.
if(VYR_SANITIZE)
  string(REPLACE ";" "," _vyr_san "${VYR_SANITIZE}")
  add_compile_options(-fsanitize=${_vyr_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_vyr_san})
endif()
