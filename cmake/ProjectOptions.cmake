# Warnings as errors for the project's own targets; third-party code is not affected.
add_library(pelto_options INTERFACE)
target_compile_options(pelto_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror
  # Designated initialisers leave members to their defaults on purpose.
  -Wno-missing-field-initializers)
# GCC 12 reports std::string appends as overlapping copies at -O2 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(pelto_options INTERFACE -Wno-restrict)
endif()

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
