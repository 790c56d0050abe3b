# Warnings as errors for the project's own targets; third-party code is not affected.
add_library(pelto_options INTERFACE)
target_compile_options(pelto_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror
  # Designated initialisers leave members to their defaults on purpose.
  -Wno-missing-field-initializers)
# No fused multiply-adds where the source has a product and a sum: GCC contracts them by
# default wherever the target has FMA, which gives other last bits than two roundings, so the
# files would depend on the processor and the build flags.
target_compile_options(pelto_options INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-ffp-contract=off>)
# GCC 12 reports std::string appends as overlapping copies at -O2 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(pelto_options INTERFACE -Wno-restrict)
endif()

# Windows headers without the min and max macros and the rarely used parts.
if(WIN32)
  target_compile_definitions(pelto_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# Drops the other system's files from a list of sources: FooPosix.cpp is for POSIX systems,
# FooWindows.cpp for Windows.
function(pelto_platform_sources list)
  if(WIN32)
    list(FILTER ${list} EXCLUDE REGEX "Posix\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "Windows\\.cpp$")
  endif()
  set(${list} ${${list}} PARENT_SCOPE)
endfunction()

if(PELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PELTO_TSAN)
  if(PELTO_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: choose PELTO_TSAN or PELTO_SANITIZE")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
