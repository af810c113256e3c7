# Installs the build into a fresh prefix, configures examples/host and
# examples/check_host against the installed package with find_package(lexo),
# builds them and runs them: check_host on an image that the installed tool
# compiles from examples/user.txt.
# TOOLCHAIN and EMULATOR (space-separated command) are set by cross builds.
set(toolchain_args "")
if(TOOLCHAIN)
  set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# Configures and builds examples/<name> against the prefix, runs its program
# with the arguments that follow, and leaves its output in <name>_out.
function(run_example name program)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/examples/${name} -B ${WORK}/${name}
                          -DCMAKE_PREFIX_PATH=${WORK}/prefix ${toolchain_args} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring examples/${name} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building examples/${name} failed")
  endif()
  execute_process(COMMAND ${emulator} ${WORK}/${name}/${program} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  message(STATUS "${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "examples/${name} failed: ${rc}")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
endfunction()

run_example(host lexo_host)

execute_process(COMMAND ${emulator} ${WORK}/prefix/bin/lexo compile ${SOURCE}/examples/user.txt -o ${WORK}/user.lexo
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed tool could not compile examples/user.txt")
endif()
run_example(check_host lexo_check_host ${WORK}/user.lexo)
# The whole image opens; the cut one is refused with LEXO_E_CORRUPT_BUFFER.
if(NOT check_host_out MATCHES "opened in place" OR NOT check_host_out MATCHES "bytes: refused, 0x81E0240E")
  message(FATAL_ERROR "the checking host did not open the image and refuse its cut copy")
endif()
