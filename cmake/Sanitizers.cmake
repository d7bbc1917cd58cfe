# Sanitizer trees build at -O1: fast enough under the sanitizers, and less to build than -O2.
if(NOT ZUNO_SANITIZER STREQUAL "")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
endif()
if(ZUNO_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt)
  endif()
elseif(ZUNO_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZUNO_SANITIZER STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzz targets need clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ZUNO_SANITIZER STREQUAL "")
  message(FATAL_ERROR "unknown ZUNO_SANITIZER '${ZUNO_SANITIZER}'")
endif()

# Sanitizers find the races a run meets; clang's analysis checks every lock the
# annotations state, on all paths, wherever clang compiles (the ASan and fuzz trees).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# Shared libraries prove at link time that they leave nothing undefined, except
# under clang's sanitizers: their runtime lives in the executable alone.
set(ZUNO_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT ZUNO_SANITIZER STREQUAL "")
  set(ZUNO_NO_UNDEFINED "")
endif()
