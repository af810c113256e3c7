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
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/examples/host -B ${WORK}/host
                        -DCMAKE_PREFIX_PATH=${WORK}/prefix ${toolchain_args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the example host failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/host RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the example host failed")
endif()
execute_process(COMMAND ${emulator} ${WORK}/host/lexo_host RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example host failed: ${rc}")
endif()

execute_process(COMMAND ${emulator} ${WORK}/prefix/bin/lexo compile ${SOURCE}/examples/user.txt -o ${WORK}/user.lexo
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed tool could not compile examples/user.txt")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/examples/check_host -B ${WORK}/check_host
                        -DCMAKE_PREFIX_PATH=${WORK}/prefix ${toolchain_args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the checking host failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/check_host RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the checking host failed")
endif()
execute_process(COMMAND ${emulator} ${WORK}/check_host/lexo_check_host ${WORK}/user.lexo
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the checking host failed: ${rc}")
endif()
# The cut image is refused with LEXO_E_CORRUPT_BUFFER.
if(NOT out MATCHES "bytes: refused, 0x81E0240E")
  message(FATAL_ERROR "the checking host did not report the cut image as corrupt")
endif()
