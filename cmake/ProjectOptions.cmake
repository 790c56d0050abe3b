# Warnings as errors for the project's own targets; third-party code is not affected.
add_library(pelto_options INTERFACE)
target_compile_options(pelto_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror
  # Designated initialisers leave members to their defaults on purpose.
  -Wno-missing-field-initializers)

if(PELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
