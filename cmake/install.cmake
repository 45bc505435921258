# What `cmake --install` puts where: the library, its header and export list,
# the tool, the documents, a CMake package (QueltoDll::QueltoDll) and a
# pkg-config file. Three components, so that a package can take what it needs:
# runtime (the library and the tool), development, docs.
include(CMakePackageConfigHelpers)
set(QUELTO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QueltoDll)

install(TARGETS QueltoDll EXPORT QueltoDllTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${QUELTO_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(QUELTO_MSVC_LIB)
  install(FILES ${QUELTO_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

if(NOT WIN32)
  # The installed tool finds the library it came with, wherever the tree lies.
  file(RELATIVE_PATH tool_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(quelto PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_lib}")
endif()
install(TARGETS quelto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(EXPORT QueltoDllTargets NAMESPACE QueltoDll:: DESTINATION ${QUELTO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QueltoDllConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QueltoDllConfig.cmake INSTALL_DESTINATION ${QUELTO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QueltoDllConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QueltoDllConfig.cmake ${PROJECT_BINARY_DIR}/QueltoDllConfigVersion.cmake
  DESTINATION ${QUELTO_CMAKE_DIR} COMPONENT development)

# pkg-config. On Windows the prefix is found from the file's own place, so
# that the unpacked zip works wherever it lies (no run path there). Elsewhere
# the prefix is the absolute path installed to: the run path in Libs must not
# depend on how PKG_CONFIG_PATH was written, or a program linked through a
# relative one would not find the library when started from another folder.
if(WIN32)
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  set(pc_run_path "")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/QueltoDll.pc.in ${PROJECT_BINARY_DIR}/QueltoDll.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/QueltoDll.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
else()
  # A program linked from a tree outside the loader's own directories finds
  # the library there at run time: Libs then carries the run path too. The
  # prefix is known only when installing (cmake --install --prefix, or
  # cpack's /usr), so the file is made then, in a folder of that prefix's own
  # (the installs of one build may run side by side).
  set(pc_prefix "@pc_prefix@")
  set(pc_run_path "@pc_run_path@")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/QueltoDll.pc.in ${PROJECT_BINARY_DIR}/QueltoDll.pc.in @ONLY)
  set(pc_system_dirs ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  list(REMOVE_DUPLICATES pc_system_dirs)
  install(CODE "
    get_filename_component(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    get_filename_component(libdir \"\${pc_prefix}/${CMAKE_INSTALL_LIBDIR}\" REALPATH)
    set(pc_run_path \" -Wl,-rpath,\\\${libdir}\")
    foreach(dir ${pc_system_dirs})
      get_filename_component(dir \"\${dir}\" REALPATH)
      if(dir STREQUAL libdir)
        set(pc_run_path \"\")
      endif()
    endforeach()
    string(MD5 where \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/QueltoDll.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/\${where}/QueltoDll.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${where}/QueltoDll.pc\")
  " COMPONENT development)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/guide.md ${CMAKE_SOURCE_DIR}/docs/python.md
  ${CMAKE_SOURCE_DIR}/docs/csharp.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
# The .nuspec and .csproj pack from the source tree's builds (tools/package-bindings): not installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bindings/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/bindings COMPONENT docs
  PATTERN Quelto.nuspec EXCLUDE PATTERN Quelto.csproj EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN .mypy_cache EXCLUDE PATTERN .pytest_cache EXCLUDE PATTERN *.egg-info EXCLUDE
  REGEX "/bindings/python/build$" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)
if(QUELTO_DOCS)
  install(DIRECTORY ${QUELTO_REFERENCE_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference COMPONENT docs)
endif()
if(QUELTO_MAN)
  install(FILES ${QUELTO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
endif()
if(QUELTO_MAN3_DIR)
  install(DIRECTORY ${QUELTO_MAN3_DIR} DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT docs)
endif()
