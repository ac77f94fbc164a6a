# Writes one program's manual page at build time: help2man turns the program's --help and
# --version into a page, and the --help of each subcommand goes into a COMMANDS section, so
# that the page documents every option. The page is gzipped as Debian installs them.
#
#   cmake -DPROGRAM=exe -DNAME=orvan-fwupdate -DSUMMARY="..." -DSUBCOMMANDS="info;update"
#         -DHELP2MAN=help2man -DGZIP=gzip -DOUTPUT=orvan-fwupdate.1.gz -P man_page.cmake
foreach(variable PROGRAM NAME SUMMARY HELP2MAN GZIP OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake: ${variable} is not set")
  endif()
endforeach()

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(include_file "${work}/${NAME}.h2m")
set(page "${work}/${NAME}.1")

# Text for roff: a backslash is written \e, and a line that starts with a dot or an apostrophe
# would be taken for a request.
function(roff_text out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(sections "")
if(SUBCOMMANDS)
  string(APPEND sections "[COMMANDS]\n")
  foreach(command IN LISTS SUBCOMMANDS)
    execute_process(COMMAND "${PROGRAM}" ${command} --help
      OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${NAME} ${command} --help failed (${status})")
    endif()
    roff_text(help "${help}")
    string(APPEND sections ".SS ${NAME} ${command}\n.nf\n${help}.fi\n")
  endforeach()
endif()
set(include_option "")
if(sections)
  file(WRITE "${include_file}" "${sections}")
  set(include_option "--include=${include_file}")
endif()

execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --name=${SUMMARY} ${include_option}
    --output=${page} "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${NAME} (${status})")
endif()
execute_process(COMMAND "${GZIP}" -9 -n -f "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
