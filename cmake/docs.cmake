# The reference, made by Doxygen from include/quelto.h with warnings as
# errors (an undocumented call fails the build), with a man page per call,
# and the quelto man page, made by help2man from quelto --help.
find_program(QUELTO_DOXYGEN doxygen)
set(docs_default OFF)
if(QUELTO_DOXYGEN AND NOT QUELTO_SANITIZE AND NOT QUELTO_SANITIZE_THREAD AND NOT QUELTO_FUZZ)
  set(docs_default ON)
endif()
option(QUELTO_DOCS "Build the reference with Doxygen" ${docs_default})

set(QUELTO_REFERENCE_DIR ${PROJECT_BINARY_DIR}/docs/reference)
if(QUELTO_DOCS)
  find_program(QUELTO_DOXYGEN doxygen REQUIRED)
  configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/docs/Doxyfile @ONLY)
  file(GLOB doc_pages ${CMAKE_SOURCE_DIR}/docs/*.md)
  # The calls' man pages (section 3, one per export), from Doxygen's XML;
  # a Windows tree has no man pages.
  set(man3_outputs)
  set(man3_commands)
  if(NOT WIN32)
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    set(QUELTO_MAN3_DIR ${QUELTO_REFERENCE_DIR}/man/man3)
    set(man3_outputs ${QUELTO_MAN3_DIR}/Quelto_POLL.3)
    set(man3_commands COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/docs/man_pages.py
                              --xml ${QUELTO_REFERENCE_DIR}/xml --def ${QUELTO_DEF} --version ${PROJECT_VERSION}
                              --out ${QUELTO_MAN3_DIR})
  endif()
  add_custom_command(OUTPUT ${QUELTO_REFERENCE_DIR}/html/index.html ${QUELTO_REFERENCE_DIR}/xml/index.xml
                            ${man3_outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELTO_REFERENCE_DIR}
    COMMAND ${QUELTO_DOXYGEN} ${PROJECT_BINARY_DIR}/docs/Doxyfile
    ${man3_commands}
    DEPENDS ${CMAKE_SOURCE_DIR}/include/quelto.h ${PROJECT_BINARY_DIR}/include/quelto_version.h
            ${PROJECT_BINARY_DIR}/docs/Doxyfile ${doc_pages} ${CMAKE_SOURCE_DIR}/docs/man_pages.py ${QUELTO_DEF}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/docs
    COMMENT "Reference (Doxygen) and the calls' man pages"
    VERBATIM)
  add_custom_target(quelto_docs ALL DEPENDS ${QUELTO_REFERENCE_DIR}/html/index.html ${man3_outputs})
endif()

find_program(QUELTO_HELP2MAN help2man)
set(man_default OFF)
if(QUELTO_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND NOT QUELTO_SANITIZE AND NOT QUELTO_SANITIZE_THREAD AND NOT QUELTO_FUZZ)
  set(man_default ON)
endif()
option(QUELTO_MAN "Make the quelto man page with help2man" ${man_default})
if(QUELTO_MAN)
  find_program(QUELTO_HELP2MAN help2man REQUIRED)
  set(QUELTO_MAN_PAGE ${PROJECT_BINARY_DIR}/docs/quelto.1)
  add_custom_command(OUTPUT ${QUELTO_MAN_PAGE}
    COMMAND ${QUELTO_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--name=talk to the terminals on a multi-point line through QueltoDll"
            --include=${CMAKE_SOURCE_DIR}/tools/quelto/quelto.h2m --output=${QUELTO_MAN_PAGE} $<TARGET_FILE:quelto>
    DEPENDS quelto ${CMAKE_SOURCE_DIR}/tools/quelto/quelto.h2m
    COMMENT "quelto.1 (help2man)"
    VERBATIM)
  add_custom_target(quelto_man ALL DEPENDS ${QUELTO_MAN_PAGE})
endif()
