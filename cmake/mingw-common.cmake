# Debian's mingw-w64 compilers come in a win32-thread and a posix-thread
# flavour. The library uses Win32 threads only; GoogleTest needs the C++
# thread library, which only the posix flavour has (linked statically).
foreach(flavour "-posix" "" "-win32")
  find_program(QUELTO_MINGW_CXX ${QUELTO_MINGW_PREFIX}-g++${flavour})
  find_program(QUELTO_MINGW_CC ${QUELTO_MINGW_PREFIX}-gcc${flavour})
endforeach()
set(CMAKE_C_COMPILER ${QUELTO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QUELTO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QUELTO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUELTO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Windows programs of the tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
