# Installs the build into a fresh prefix and uses it as a user would, from a
# folder outside the build and source trees: the installed smmsim must run an
# installed example on both engines with the installed image, name that image
# in --version, and come with a man page that lists every --help option; the
# installed firmware tools must run and answer --version, each with a man page
# of its own; every man page has EXAMPLES, FILES and EXIT STATUS; the README's
# companions (SECURITY.md, LICENSE, docs/) are installed beside it.
#
# Inputs: BUILD_DIR (the build to install), SOURCE_DIR, BUILT_IMAGE (the image
# the build made).
# With MAN_PAGE and DROP_OPTION instead, only the man page check runs, on
# MAN_PAGE with every mention of DROP_OPTION taken out: it must name that
# option as missing, or it would pass any man page.

cmake_minimum_required(VERSION 3.25)

# Fails unless every --option of Help appears in the groff text Man. The
# optional fourth argument names the command that printed Help.
function(check_man_page Help Man ManName)
  set(HelpName "smmsim --help")
  if(ARGC GREATER 3)
    set(HelpName "${ARGV3}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" Options "${Help}")
  list(REMOVE_DUPLICATES Options)
  string(REPLACE "\\-" "-" Plain "${Man}")
  set(Missing)
  foreach(Option IN LISTS Options)
    if(NOT Plain MATCHES "${Option}([^a-z0-9-]|$)")
      list(APPEND Missing "${Option}")
    endif()
  endforeach()
  if(Missing)
    message(FATAL_ERROR "${ManName} lacks these options of ${HelpName}: ${Missing}")
  endif()
  list(LENGTH Options Count)
  if(Count EQUAL 0)
    message(FATAL_ERROR "${HelpName} listed no option")
  endif()
endfunction()

# Each man page: the sections written by hand beside those from --help.
function(check_man_sections ManFile)
  file(READ "${ManFile}" Man)
  foreach(Section EXAMPLES FILES "\"EXIT STATUS\"")
    if(NOT Man MATCHES "\n\\.SH ${Section}\n")
      message(FATAL_ERROR "${ManFile} has no ${Section} section")
    endif()
  endforeach()
endfunction()

# Runs a command in Folder; Prefix_OUT, Prefix_ERR and Prefix_RESULT.
function(run Prefix Folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${Folder}"
    OUTPUT_VARIABLE Out ERROR_VARIABLE Err RESULT_VARIABLE Result)
  set(${Prefix}_OUT "${Out}" PARENT_SCOPE)
  set(${Prefix}_ERR "${Err}" PARENT_SCOPE)
  set(${Prefix}_RESULT "${Result}" PARENT_SCOPE)
endfunction()

if(DEFINED DROP_OPTION)
  file(READ "${MAN_PAGE}" Man)
  string(REPLACE "${DROP_OPTION}" "" Man "${Man}")
  string(REPLACE "-" "\\-" Escaped "${DROP_OPTION}")
  string(REPLACE "${Escaped}" "" Man "${Man}")
  check_man_page("${DROP_OPTION} --help" "${Man}" "smmsim.1 without ${DROP_OPTION}")
  return()
endif()

execute_process(COMMAND mktemp -d -t smmsim-install-XXXXXX
  OUTPUT_VARIABLE Work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "mktemp -d failed")
endif()
set(Prefix "${Work}/prefix")
set(Elsewhere "${Work}/elsewhere")
file(MAKE_DIRECTORY "${Elsewhere}")

run(Install "${Elsewhere}" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${Prefix}")
if(NOT Install_RESULT EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${Install_OUT}${Install_ERR}")
endif()

# What must be there, and the test-only firmware file must not: it loads
# without the dispatchers it needs and is never for a board.
set(Smmsim "${Prefix}/bin/smmsim")
set(SmmFfs "${Prefix}/bin/smm-ffs")
set(Fwinsert "${Prefix}/bin/fwinsert")
set(ImageDir "${Prefix}/share/smmsim")
set(Image "${ImageDir}/SmmPlatformDriver.efi")
set(Examples "${Prefix}/share/doc/smm_platform_driver/examples")
set(Missing)
foreach(File "${Smmsim}" "${SmmFfs}" "${Fwinsert}" "${Image}" "${ImageDir}/SmmPlatformDriver.map"
    "${ImageDir}/SmmPlatformDriver.ffs" "${ImageDir}/SmmPlatformDriver.fv"
    "${Prefix}/share/man/man1/smmsim.1" "${Prefix}/share/man/man1/smm-ffs.1"
    "${Prefix}/share/man/man1/fwinsert.1" "${Prefix}/share/doc/smm_platform_driver/README.md"
    "${Prefix}/share/doc/smm_platform_driver/SECURITY.md"
    "${Prefix}/share/doc/smm_platform_driver/LICENSE"
    "${Prefix}/share/doc/smm_platform_driver/docs/DEVELOPING.md"
    "${Examples}/board-from-lspci/board.lspci")
  if(NOT EXISTS "${File}")
    list(APPEND Missing "${File}")
  endif()
endforeach()
file(GLOB SourceExamples RELATIVE "${SOURCE_DIR}/examples" "${SOURCE_DIR}/examples/*.json")
foreach(Example IN LISTS SourceExamples)
  if(NOT EXISTS "${Examples}/${Example}")
    list(APPEND Missing "${Examples}/${Example}")
  endif()
endforeach()
if(Missing)
  message(FATAL_ERROR "not installed: ${Missing}")
endif()
file(GLOB_RECURSE TestOnly "${Prefix}/*DepexTrue*")
if(TestOnly)
  message(FATAL_ERROR "the test-only firmware file was installed: ${TestOnly}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${BUILT_IMAGE}" "${Image}"
  RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${Image} differs from the image the build made, ${BUILT_IMAGE}")
endif()

file(SHA256 "${Image}" Sha)
run(Version "${Elsewhere}" "${Smmsim}" --version)
if(NOT Version_RESULT EQUAL 0 OR NOT Version_OUT MATCHES "\nimage ${Image} sha256 ${Sha}\n")
  message(FATAL_ERROR "installed smmsim --version should name ${Image} with sha256 ${Sha}; "
    "exit ${Version_RESULT}:\n${Version_OUT}${Version_ERR}")
endif()

# Each example on both engines: the same trace and state, the board's data
# files found beside the installed scenario.
foreach(Example acpi-enable-disable.json board-from-lspci/board.json)
  foreach(Engine native emulated)
    run(${Engine} "${Elsewhere}" "${Smmsim}" "${Examples}/${Example}" --engine ${Engine}
      --trace jsonl --state)
    if(NOT ${Engine}_RESULT EQUAL 0 OR ${Engine}_OUT STREQUAL "")
      message(FATAL_ERROR "installed smmsim --engine ${Engine} on ${Example}: exit "
        "${${Engine}_RESULT}\n${${Engine}_ERR}")
    endif()
  endforeach()
  if(NOT native_OUT STREQUAL emulated_OUT)
    message(FATAL_ERROR "installed smmsim on ${Example}: the engines' outputs differ")
  endif()
endforeach()

# The firmware tools beside smmsim: each answers --help and --version and
# has a man page with every option and the sections above; the installed smm-ffs
# makes from the installed image the very file and volume installed with it,
# and the installed fwinsert reads them and refuses to put that file into a
# volume that already holds it, writing nothing.
foreach(Tool smm-ffs fwinsert)
  set(Path "${Prefix}/bin/${Tool}")
  run(ToolHelp "${Elsewhere}" "${Path}" --help)
  if(NOT ToolHelp_RESULT EQUAL 0 OR NOT ToolHelp_OUT MATCHES "Usage: ")
    message(FATAL_ERROR "installed ${Tool} --help: exit ${ToolHelp_RESULT}\n"
      "${ToolHelp_OUT}${ToolHelp_ERR}")
  endif()
  run(ToolVersion "${Elsewhere}" "${Path}" --version)
  if(NOT ToolVersion_RESULT EQUAL 0 OR NOT ToolVersion_OUT MATCHES "^${Tool} [0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "installed ${Tool} --version: exit ${ToolVersion_RESULT}\n"
      "${ToolVersion_OUT}${ToolVersion_ERR}")
  endif()
  set(ManFile "${Prefix}/share/man/man1/${Tool}.1")
  file(READ "${ManFile}" Man)
  check_man_page("${ToolHelp_OUT}" "${Man}" "${ManFile}" "${Tool} --help")
  check_man_sections("${ManFile}")
endforeach()
run(Package "${Elsewhere}" "${SmmFfs}" --image "${Image}" --ffs made.ffs --volume made.fv)
if(NOT Package_RESULT EQUAL 0)
  message(FATAL_ERROR "installed smm-ffs on ${Image}: exit ${Package_RESULT}\n${Package_ERR}")
endif()
foreach(Kind ffs fv)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${Elsewhere}/made.${Kind}"
    "${ImageDir}/SmmPlatformDriver.${Kind}" RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "installed smm-ffs made a .${Kind} that differs from the installed "
      "${ImageDir}/SmmPlatformDriver.${Kind}")
  endif()
endforeach()
run(Insert "${Elsewhere}" "${Fwinsert}" "${ImageDir}/SmmPlatformDriver.fv"
  "${ImageDir}/SmmPlatformDriver.ffs" -o inserted.fd)
if(NOT Insert_RESULT EQUAL 2 OR NOT Insert_ERR MATCHES "already holds a file 3546316D-C140-4D72"
    OR EXISTS "${Elsewhere}/inserted.fd")
  message(FATAL_ERROR "installed fwinsert should refuse the file its volume already holds; "
    "exit ${Insert_RESULT}:\n${Insert_OUT}${Insert_ERR}")
endif()

run(Help "${Elsewhere}" "${Smmsim}" --help)
file(READ "${Prefix}/share/man/man1/smmsim.1" Man)
check_man_page("${Help_OUT}" "${Man}" "${Prefix}/share/man/man1/smmsim.1")
check_man_sections("${Prefix}/share/man/man1/smmsim.1")
# Each subcommand's own options too (capture --sysfs, ...).
include("${SOURCE_DIR}/smmsim/help_subcommands.cmake")
smmsim_subcommands("${Help_OUT}" Subcommands)
if(NOT "capture" IN_LIST Subcommands)
  message(FATAL_ERROR "smmsim --help should list the capture subcommand; it lists: ${Subcommands}")
endif()
foreach(Subcommand IN LISTS Subcommands)
  run(SubHelp "${Elsewhere}" "${Smmsim}" ${Subcommand} --help)
  if(NOT SubHelp_RESULT EQUAL 0)
    message(FATAL_ERROR "installed smmsim ${Subcommand} --help: exit ${SubHelp_RESULT}")
  endif()
  check_man_page("${SubHelp_OUT}" "${Man}" "${Prefix}/share/man/man1/smmsim.1"
    "smmsim ${Subcommand} --help")
endforeach()

# The emulated engine must have run the installed image, not the build's:
# with that file spoiled, it refuses and names it.
file(WRITE "${Image}" "not an image")
run(Spoiled "${Elsewhere}" "${Smmsim}" --engine emulated)
if(NOT Spoiled_RESULT EQUAL 2 OR NOT Spoiled_ERR MATCHES "${Image}")
  message(FATAL_ERROR "installed smmsim with its image spoiled should refuse it by name; exit "
    "${Spoiled_RESULT}:\n${Spoiled_ERR}")
endif()

file(REMOVE_RECURSE "${Work}")
message(STATUS "installed into a temporary prefix; smmsim ran there on both engines, "
  "smm-ffs and fwinsert beside it")
