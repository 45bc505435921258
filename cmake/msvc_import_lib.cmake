# QueltoDll.lib: an import library in the form Microsoft's linker reads,
# beside MinGW's libQueltoDll.dll.a. 32-bit callers link against the
# decorated names (_Quelto_POLL@16), each imported by its plain export name.
option(QUELTO_MSVC_IMPORT_LIB "Make QueltoDll.lib for Microsoft's linker (needs llvm-dlltool)" ON)
if(QUELTO_MSVC_IMPORT_LIB)
  find_program(QUELTO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14 REQUIRED)
  set(QUELTO_MSVC_LIB ${CMAKE_BINARY_DIR}/QueltoDll.lib)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(dlltool_args -m i386 -k -d ${decorated_def})
  else()
    set(dlltool_args -m i386:x86-64 -d ${QUELTO_DEF})
  endif()
  add_custom_command(TARGET QueltoDll POST_BUILD
    COMMAND ${QUELTO_LLVM_DLLTOOL} ${dlltool_args} -D QueltoDll.dll -l ${QUELTO_MSVC_LIB}
    BYPRODUCTS ${QUELTO_MSVC_LIB}
    VERBATIM)
endif()
