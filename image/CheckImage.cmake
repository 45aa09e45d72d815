# Checks the linked firmware image is what an SMM core can load: a PE32+ for
# x86-64, an EFI boot-service-driver subsystem, entry at ModuleEntry, base
# relocations so it can be placed anywhere in SMRAM, nothing imported, and no
# symbol left for a runtime to supply.
# Inputs: IMAGE, READOBJ, NM, OBJECT_LIST (a file naming, one a line, the
# objects linked into IMAGE).

cmake_minimum_required(VERSION 3.25)

function(fail Message)
  message(FATAL_ERROR "${IMAGE}: ${Message}")
endfunction()

function(header_field Text Name OutVar)
  if(NOT Text MATCHES "\n *${Name}: ([^\n]*)")
    fail("llvm-readobj printed no ${Name}")
  endif()
  set(${OutVar} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${IMAGE}")
  fail("not built")
endif()

execute_process(COMMAND ${READOBJ} --file-headers "${IMAGE}"
  OUTPUT_VARIABLE Headers RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  fail("llvm-readobj cannot read it as an object file")
endif()

header_field("${Headers}" "Machine" Machine)
if(NOT Machine MATCHES "\\(0x8664\\)$")
  fail("machine is ${Machine}, expected x86-64 (0x8664)")
endif()

header_field("${Headers}" "Magic" Magic)
if(NOT Magic STREQUAL "0x20B")
  fail("optional header magic is ${Magic}, expected PE32+ (0x20B)")
endif()

header_field("${Headers}" "Subsystem" Subsystem)
if(NOT Subsystem MATCHES "\\(0xB\\)$")
  fail("subsystem is ${Subsystem}, expected EFI boot service driver (0xB)")
endif()

# The entry point must be ModuleEntry itself, located through the link map.
string(REGEX REPLACE "\\.efi$" ".map" MapFile "${IMAGE}")
file(READ "${MapFile}" Map)
if(NOT Map MATCHES "Preferred load address is ([0-9a-fA-F]+)")
  fail("link map ${MapFile} names no load address")
endif()
set(PreferredBase "${CMAKE_MATCH_1}")
if(NOT Map MATCHES "[ \t]ModuleEntry[ \t]+([0-9a-fA-F]+)")
  fail("link map ${MapFile} has no ModuleEntry")
endif()
math(EXPR ModuleEntryRva "0x${CMAKE_MATCH_1} - 0x${PreferredBase}")
header_field("${Headers}" "AddressOfEntryPoint" EntryRva)
math(EXPR EntryRva "${EntryRva}")
if(NOT EntryRva EQUAL ModuleEntryRva)
  fail("entry point RVA ${EntryRva} is not ModuleEntry's ${ModuleEntryRva}")
endif()

header_field("${Headers}" "BaseRelocationTableSize" RelocSize)
execute_process(COMMAND ${READOBJ} --coff-basereloc "${IMAGE}" OUTPUT_VARIABLE Relocs)
if(RelocSize EQUAL 0 OR NOT Relocs MATCHES "Type: DIR64")
  fail("no base relocations: the image could only run at its preferred base")
endif()

foreach(Directory ImportTableSize IATSize DelayImportDescriptorSize)
  header_field("${Headers}" "${Directory}" Size)
  if(NOT Size EQUAL 0)
    fail("${Directory} is ${Size}: the image must import nothing")
  endif()
endforeach()

file(STRINGS "${OBJECT_LIST}" OBJECTS)

# Every symbol some object needs is defined by another object of the image.
execute_process(COMMAND ${NM} --undefined-only --no-sort --just-symbol-name ${OBJECTS}
  OUTPUT_VARIABLE Undefined RESULT_VARIABLE Result)
execute_process(COMMAND ${NM} --defined-only --no-sort --just-symbol-name ${OBJECTS}
  OUTPUT_VARIABLE Defined RESULT_VARIABLE DefinedResult)
if(NOT Result EQUAL 0 OR NOT DefinedResult EQUAL 0)
  fail("llvm-nm cannot read the image's objects")
endif()
string(REGEX MATCHALL "[^\n]+" UndefinedList "${Undefined}")
string(REGEX MATCHALL "[^\n]+" DefinedList "${Defined}")
list(FILTER UndefinedList EXCLUDE REGEX ":$")
list(REMOVE_DUPLICATES UndefinedList)
set(Unresolved)
foreach(Symbol IN LISTS UndefinedList)
  if(NOT Symbol IN_LIST DefinedList)
    list(APPEND Unresolved "${Symbol}")
  endif()
endforeach()
if(Unresolved)
  fail("undefined symbols: ${Unresolved}")
endif()

file(SIZE "${IMAGE}" ImageSize)
header_field("${Headers}" "SizeOfImage" LoadedSize)
math(EXPR LoadedSize "${LoadedSize}")
message(STATUS "${IMAGE}: ${ImageSize} bytes on disk, ${LoadedSize} bytes loaded")
