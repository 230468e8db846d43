# Sanitizers apply to the whole build so that every library and test shares one runtime.
if(VYR_SANITIZE)
  string(REPLACE ";" "," _vyr_san "${VYR_SANITIZE}")
  add_compile_options(-fsanitize=${_vyr_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_vyr_san})
endif()

# Asio uses std::atomic_thread_fence, which GCC flags under ThreadSanitizer (-Wtsan) from inside
# its headers; the fences are Asio's, so the warning says nothing about our code.
function(vyr_silence_asio_tsan target)
  if("thread" IN_LIST VYR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()
