# The packages, made by CPack from what the build installs: from the Windows
# build a zip for Windows users, from the native one a Debian package of
# question-convert. Dates that enter them come from SOURCE_DATE_EPOCH. Both
# carry the licence, from LICENSE; the Debian package's changelog and
# copyright file are made from CHANGELOG.md and LICENSE as it is built.

# Who answers for the packages. The project has no mail domain of its own:
# an address under the reserved .invalid domain names the project, can never
# belong to anyone else, and says plainly that no mail reaches it.
set(VELMORA_MAINTAINER "Velmora developers <velmora@velmora.invalid>")

set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Converts a course's text questions to graphic questions")
# The executables are stripped by the Release build itself.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME velmora)
  set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-win32)
  # The licence as a Windows user opens it, with Windows line ends.
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velmora-question-convert)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "question-convert rewrites every question.xml below a folder in place:\n"
    "text questions become graphic questions with a picture line for each\n"
    "question identifier, stored as UTF-8 with a byte-order mark and LF line\n"
    "ends. Files that cannot be converted faithfully are left as they were\n"
    "and named with the reason. It is the conversion of the Windows program\n"
    "Velmora, from the command line.")
  # The library packages the program needs, from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # /usr/share/doc/PACKAGE: the changelog, compressed as Debian keeps it
  # (no name or time in the gzip header), and the copyright file in
  # Debian's machine-readable form.
  set(VELMORA_DOCS ${PROJECT_BINARY_DIR}/debian-docs)
  set(VELMORA_DOCS_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/debian_docs.sh)
  add_custom_command(OUTPUT ${VELMORA_DOCS}/changelog.gz ${VELMORA_DOCS}/copyright
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_DOCS}
    COMMAND sh ${VELMORA_DOCS_SCRIPT} changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${CPACK_PACKAGE_NAME} ${PROJECT_VERSION} ${VELMORA_MAINTAINER} > ${VELMORA_DOCS}/changelog
    COMMAND gzip -9nf ${VELMORA_DOCS}/changelog
    COMMAND sh ${VELMORA_DOCS_SCRIPT} copyright ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_NAME} ${VELMORA_MAINTAINER} > ${VELMORA_DOCS}/copyright
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE ${VELMORA_DOCS_SCRIPT}
    COMMENT "Writing the Debian changelog and copyright file"
    VERBATIM)
  add_custom_target(debian-docs ALL DEPENDS ${VELMORA_DOCS}/changelog.gz ${VELMORA_DOCS}/copyright)
  install(FILES ${VELMORA_DOCS}/changelog.gz ${VELMORA_DOCS}/copyright
    DESTINATION share/doc/${CPACK_PACKAGE_NAME})

  # The compiler's and C library's names and versions (.comment) are of no
  # use in the shipped program: taken out as it is installed.
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/question-convert\" COMMAND_ERROR_IS_FATAL ANY)")
endif()

include(CPack)
