# Writes the zip's README.txt from app/README.txt.in, with Windows line ends.
# The command-line converter's options and exit statuses are taken from its
# help text, so that the two never say different things. Run by the build:
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DPROJECT_VERSION=... -P zip_readme.cmake

function(help_section variable start)
  execute_process(
    COMMAND awk -v "start=${start}" -v windows=1 -f ${SOURCE_DIR}/cmake/help_section.awk
            ${SOURCE_DIR}/tools/question_convert.cpp
    OUTPUT_VARIABLE text
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The help of tools/question_convert.cpp has no section beginning '${start}'")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

help_section(HELP_OPTIONS "Options")
help_section(HELP_EXIT_STATUS "Exit status:")
file(READ ${SOURCE_DIR}/app/README.txt.in text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
