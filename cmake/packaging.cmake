# The packages, made by CPack from what the build installs: from the Windows
# build a zip for Windows users, from the native one a Debian package of
# question-convert. Dates that enter them come from SOURCE_DATE_EPOCH.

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
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velmora-question-convert)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora developers")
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
endif()

include(CPack)
