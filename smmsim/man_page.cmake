# Makes smmsim.1 from smmsim --help with help2man, and adds a SUBCOMMANDS
# section made the same way from each subcommand's --help, so that the
# subcommands' own options (capture --sysfs, ...) are in the man page too.
# The subcommands are those the main --help lists, so a new one needs no edit
# here.
#
# Inputs: HELP2MAN, SMMSIM (the binary), VERSION, NAME (the one-line summary),
# SECTIONS (an include file of sections written by hand: EXAMPLES, FILES,
# EXIT STATUS), OUTPUT (the man page; OUTPUT.h2m is the include file made on
# the way).

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${SMMSIM}" --help OUTPUT_VARIABLE Help RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${SMMSIM} --help failed")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/help_subcommands.cmake)
smmsim_subcommands("${Help}" Subcommands)

file(READ "${SECTIONS}" Include)
string(APPEND Include "[SUBCOMMANDS]\n")
foreach(Subcommand IN LISTS Subcommands)
  execute_process(
    COMMAND "${HELP2MAN}" --no-info --version-string=${VERSION} --name=${Subcommand}
      "--help-option=${Subcommand} --help" "${SMMSIM}"
    OUTPUT_VARIABLE Page RESULT_VARIABLE Result)
  string(FIND "${Page}" ".SH SYNOPSIS\n" Start)
  if(NOT Result EQUAL 0 OR Start EQUAL -1)
    message(FATAL_ERROR "help2man on ${SMMSIM} ${Subcommand} --help failed")
  endif()
  # The page's synopsis, description and options, under a heading of its own.
  string(SUBSTRING "${Page}" ${Start} -1 Body)
  string(REPLACE ".SH SYNOPSIS\n" "" Body "${Body}")
  string(REPLACE ".SH DESCRIPTION\n" ".PP\n" Body "${Body}")
  string(REPLACE ".SH OPTIONS\n" ".PP\nOptions:\n" Body "${Body}")
  string(REGEX REPLACE "\n\\.S[HS] \"?([^\n\"]*)\"?\n" "\n.PP\n\\1\n" Body "${Body}")
  string(APPEND Include ".SS \"smmsim ${Subcommand}\"\n${Body}")
endforeach()
file(WRITE "${OUTPUT}.h2m" "${Include}")

execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --version-string=${VERSION} "--name=${NAME}"
    "--include=${OUTPUT}.h2m" "--output=${OUTPUT}" "${SMMSIM}"
  RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "help2man on ${SMMSIM} --help failed")
endif()
