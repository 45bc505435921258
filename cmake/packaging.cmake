# CPack: a Debian package from a Linux build (`cpack --preset debian`), and
# from the 64-bit Windows build a zip holding both DLLs (`cpack --preset
# windows`): the 32-bit build's tree under x86/, this build's under x64/, the
# documents once at the top.
set(CPACK_PACKAGE_NAME QueltoDll)
set(CPACK_PACKAGE_VENDOR QueltoDll)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QueltoDll maintainers <maintainers@queltodll.invalid>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME QueltoDll-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUELTO_X86_BUILD_DIR ${PROJECT_BINARY_DIR}/../win32 CACHE PATH
        "The 32-bit Windows build whose tree the zip holds under x86/")
    set(CPACK_INSTALL_CMAKE_PROJECTS
      "${QUELTO_X86_BUILD_DIR};QueltoDll;runtime;/x86"
      "${QUELTO_X86_BUILD_DIR};QueltoDll;development;/x86"
      "${PROJECT_BINARY_DIR};QueltoDll;runtime;/x64"
      "${PROJECT_BINARY_DIR};QueltoDll;development;/x64"
      "${PROJECT_BINARY_DIR};QueltoDll;docs;/")
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME queltodll)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The library (libQueltoDll.so), its header and CMake and pkg-config files, the\n quelto command-line tool, the reference (HTML, and a man page per call) and the\n guide.")
  if(TARGET quelto-collector)
    # The collector: its libraries come into Depends through shlibdeps.
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
           "\n .\n quelto-collector, a service (systemd unit quelto-collector) that keeps every\n record of the terminals in SQLite and shows the lines on a status page.")
  endif()
endif()
include(CPack)
