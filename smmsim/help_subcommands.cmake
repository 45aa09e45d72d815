# smmsim_subcommands(Help Var): the subcommands that the smmsim --help text
# Help lists, into Var. CLI11 lists them after "Subcommands:", one a line,
# as "  NAME   Description".
function(smmsim_subcommands Help Var)
  set(Subcommands)
  if(Help MATCHES "\nSubcommands:\n(([^\n]+\n)*)")
    string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" Names "${CMAKE_MATCH_1}")
    foreach(Name IN LISTS Names)
      string(STRIP "${Name}" Name)
      list(APPEND Subcommands "${Name}")
    endforeach()
  endif()
  set(${Var} "${Subcommands}" PARENT_SCOPE)
endfunction()
