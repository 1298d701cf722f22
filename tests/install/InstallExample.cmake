# The library installed into a fresh prefix, examples/ configured and built
# against the installed package alone (find_package(dtmgrid)), its program
# linked once more through pkg-config, and the DTM it makes from its points
# compared byte for byte with the one the command line makes from the same
# points. Run by ctest with -DBUILD, -DSOURCE, -DWORK, -DCXX, -DLAUNCHER,
# -DGENERATOR, -DDTMGRID and -DSANITIZE.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component dev)
foreach(file include/dtmgrid/dtmgrid.h include/dtmgrid/Version.h include/dtmgrid/gis/Raster.h
        lib/libdtmgrid_core.a lib/libdtmgrid_gis.a lib/cmake/dtmgrid/dtmgridConfig.cmake
        lib/cmake/dtmgrid/dtmgridConfigVersion.cmake lib/cmake/dtmgrid/dtmgridTargets.cmake
        lib/pkgconfig/dtmgrid.pc lib/pkgconfig/dtmgrid-gis.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install left out ${file}")
  endif()
endforeach()
# No engine header goes out with the public ones.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header ${installed})
  if(NOT header MATCHES "^dtmgrid/")
    message(FATAL_ERROR "the install put a private header in the prefix: ${header}")
  endif()
endforeach()

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
# Libraries built with the sanitizers need their runtime in the program too.
set(sanitize)
set(sanitizeFlags)
if(SANITIZE)
  set(sanitizeFlags -fsanitize=address,undefined)
  set(sanitize -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE}/examples -B ${WORK}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${launcher} ${sanitize})
run(${CMAKE_COMMAND} --build ${WORK}/build)

run(${WORK}/build/make_dtm ${WORK}/library.dtm ${WORK}/points.txt)
run(${DTMGRID} dtm ${WORK}/points.txt ${WORK}/program.dtm --cell proposed)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/library.dtm ${WORK}/program.dtm
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the example's DTM ${WORK}/library.dtm differs from the command line's ${WORK}/program.dtm")
endif()

# pkg-config: the example's object linked with what dtmgrid.pc says.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --libs dtmgrid OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know the installed dtmgrid.pc")
  endif()
  separate_arguments(libs UNIX_COMMAND "${libs}")
  file(GLOB_RECURSE object ${WORK}/build/*make_dtm.cpp.o)
  run(${CXX} ${object} -o ${WORK}/make_dtm_pc ${libs} ${sanitizeFlags})
  run(${WORK}/make_dtm_pc ${WORK}/pkg-config.dtm)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/pkg-config.dtm ${WORK}/program.dtm
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the example linked through pkg-config made another DTM")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
