# Fails when the code of FILE touches SSE, AVX or x87 state: an SMI saves only
# the general-purpose registers, so any such instruction in a handler would
# change registers that belong to the interrupted code.
# Inputs: OBJDUMP (llvm-objdump), FILE (an image or object file).

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --no-leading-addr "${FILE}"
  OUTPUT_VARIABLE Disassembly RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${FILE}: llvm-objdump cannot disassemble it")
endif()

set(Instructions 0)
set(VectorUses 0)
set(X87Uses 0)
set(Examples)
string(REGEX MATCHALL "[^\n]+" Lines "${Disassembly}")
foreach(Line IN LISTS Lines)
  # An instruction line: blanks, a tab, the mnemonic, a tab, the operands.
  if(NOT Line MATCHES "^[ ]*\t([a-z0-9]+)")
    continue()
  endif()
  set(Mnemonic "${CMAKE_MATCH_1}")
  math(EXPR Instructions "${Instructions} + 1")
  # SSE and AVX: an xmm, ymm or zmm register, or the MXCSR and upper-state
  # instructions that name none.
  if(Line MATCHES "%[xyz]mm[0-9]" OR Mnemonic MATCHES "^(v?ldmxcsr|v?stmxcsr|vzeroupper|vzeroall)$")
    math(EXPR VectorUses "${VectorUses} + 1")
    list(APPEND Examples "${Line}")
  # x87 and MMX, which share the x87 registers: every x87 mnemonic starts
  # with f (fld, fstp, fnstcw, fxsave ...).
  elseif(Mnemonic MATCHES "^f" OR Mnemonic STREQUAL "emms" OR Line MATCHES "%(st|mm[0-7])")
    math(EXPR X87Uses "${X87Uses} + 1")
    list(APPEND Examples "${Line}")
  endif()
endforeach()

if(Instructions EQUAL 0)
  message(FATAL_ERROR "${FILE}: llvm-objdump printed no instruction")
endif()
message(STATUS "${FILE}: ${VectorUses} SSE/AVX and ${X87Uses} x87 instructions of ${Instructions}")
if(VectorUses GREATER 0 OR X87Uses GREATER 0)
  list(SUBLIST Examples 0 5 Examples)
  string(REPLACE ";" "\n" Examples "${Examples}")
  string(REGEX REPLACE "[ \t]+" " " Examples "${Examples}")
  message(FATAL_ERROR "${FILE}: uses SSE, AVX or x87 state, first in:\n${Examples}")
endif()
