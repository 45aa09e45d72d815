# Builds the firmware image, its FFS files and its volume a second time, from
# a copy of the sources in another folder, and fails unless every output and
# the link map are byte-identical to the first build's.
# Inputs: SOURCE_DIR, WORK_DIR (emptied and used for the copy and its build),
# FIRST_BUILD (the image/ folder of the first build).

cmake_minimum_required(VERSION 3.25)

set(Copy "${WORK_DIR}/elsewhere/sources")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${Copy}")

# The sources as they stand, without version control or any build folder.
file(GLOB Entries LIST_DIRECTORIES true "${SOURCE_DIR}/*" "${SOURCE_DIR}/.clang-format")
foreach(Entry IN LISTS Entries)
  get_filename_component(Name "${Entry}" NAME)
  if(Name STREQUAL ".git" OR EXISTS "${Entry}/CMakeCache.txt")
    continue()
  endif()
  file(COPY "${Entry}" DESTINATION "${Copy}")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${Copy}" -B "${Copy}/build" -G Ninja
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMM_BUILD_TESTS=OFF
  OUTPUT_VARIABLE Output ERROR_VARIABLE Output RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "configuring the second build failed:\n${Output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build "${Copy}/build" --target SmmPlatformDriverFirmwareFile
  OUTPUT_VARIABLE Output ERROR_VARIABLE Output RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the second build failed:\n${Output}")
endif()

set(Differing)
foreach(Output SmmPlatformDriver.efi SmmPlatformDriver.map SmmPlatformDriver.ffs
    SmmPlatformDriver.fv test-only/SmmPlatformDriver-DepexTrue.ffs)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E compare_files "${FIRST_BUILD}/${Output}"
      "${Copy}/build/image/${Output}"
    RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    list(APPEND Differing "${Output}")
  endif()
endforeach()
if(Differing)
  message(FATAL_ERROR "built from ${Copy}, these differ from ${FIRST_BUILD}: ${Differing}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "image, link map, FFS files and volume are byte-identical when built from ${Copy}")
