# dtl, the diff template library (Debian's libdtl-dev): header-only, for
# question-convert --diff. The same headers serve the native and the Windows
# builds: for the cross build they are found among the host's headers and
# copied to a folder of their own, as the host's include folder itself must
# not be put before mingw's.
find_path(DTL_INCLUDE_DIR dtl/dtl.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT DTL_INCLUDE_DIR)
  message(FATAL_ERROR "dtl/dtl.hpp not found: install libdtl-dev (scripts/setup.sh does)")
endif()
set(VELMORA_DTL_HEADERS ${CMAKE_BINARY_DIR}/dtl-include)
file(COPY ${DTL_INCLUDE_DIR}/dtl DESTINATION ${VELMORA_DTL_HEADERS})
add_library(velmora_dtl INTERFACE)
# A system folder: the library's own code is not held to our warnings.
target_include_directories(velmora_dtl SYSTEM INTERFACE ${VELMORA_DTL_HEADERS})

# Its licence asks that its notice go with every program built with it: the
# notice at the head of its main header, as the packages carry it.
file(READ ${DTL_INCLUDE_DIR}/dtl/dtl.hpp VELMORA_DTL_HEADER)
string(FIND "${VELMORA_DTL_HEADER}" "*/" VELMORA_DTL_NOTICE_END)
string(SUBSTRING "${VELMORA_DTL_HEADER}" 0 ${VELMORA_DTL_NOTICE_END} VELMORA_DTL_NOTICE)
string(REGEX REPLACE "^/\\*\\*\n" "" VELMORA_DTL_NOTICE "${VELMORA_DTL_NOTICE}")
string(REGEX REPLACE "(^|\n)   " "\\1" VELMORA_DTL_NOTICE "${VELMORA_DTL_NOTICE}")
string(REGEX REPLACE "[ \t]+(\n|$)" "\\1" VELMORA_DTL_NOTICE "${VELMORA_DTL_NOTICE}")
string(STRIP "${VELMORA_DTL_NOTICE}" VELMORA_DTL_NOTICE)
if(NOT VELMORA_DTL_NOTICE MATCHES "Copyright \\(c\\) ")
  message(FATAL_ERROR "no copyright notice at the head of ${DTL_INCLUDE_DIR}/dtl/dtl.hpp")
endif()
set(VELMORA_DTL_NOTICE_FILE ${CMAKE_BINARY_DIR}/dtl-notice.txt)
file(WRITE ${VELMORA_DTL_NOTICE_FILE} "${VELMORA_DTL_NOTICE}\n")
