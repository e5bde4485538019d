# Installs the build into a scratch prefix and exports the installed example
# with the installed programs alone (the front end finds the conversion
# program, the libraries and the default model relative to itself).
#   cmake -DBUILD_DIR=... -DSCRATCH=... -P check_install.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
foreach(file bin/zepkio-export bin/KRNBatchStarter bin/zepkio-cae-peer share/zepkio-cae-export/examples/Bracket_Assy.json)
  if(NOT EXISTS ${SCRATCH}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
set(ENV{ZEPKIO_SETTINGS_DIR} ${SCRATCH}/settings)
unset(ENV{ZEPKIO_BATCH_STARTER})
execute_process(COMMAND ${SCRATCH}/prefix/bin/zepkio-export export --out ${SCRATCH}/out --set Method=0 --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS ${SCRATCH}/out/Bracket_Assy.eaf)
  message(FATAL_ERROR "the installed export failed (${status}): ${errors}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
