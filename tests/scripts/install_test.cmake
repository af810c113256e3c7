# Installs the build into a fresh prefix, compiles examples/user.txt with
# the installed tool, then builds examples/host against the installed
# package twice, with find_package(lexo) and with pkg-config, and runs each
# on that image: it must find its words in the right dictionary and leave
# nothing allocated. Also checks what the package installs beside the
# libraries (pkg-config file, licence, man page) and that liblexo.so finds
# libsvcbase.so through its RUNPATH.
# TOOLCHAIN and EMULATOR (space-separated command) are set by cross builds;
# the pkg-config build uses the host's compiler and is left out there.
set(toolchain_args "")
if(TOOLCHAIN)
  set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

file(GLOB pc_files ${prefix}/lib*/pkgconfig/lexo.pc ${prefix}/lib*/*/pkgconfig/lexo.pc)
file(GLOB man_pages ${prefix}/share/man/man1/lexo.1)
file(GLOB licences ${prefix}/share/doc/*/LICENSE)
file(GLOB liblexo ${prefix}/lib*/liblexo.so ${prefix}/lib*/*/liblexo.so)
foreach(what pc_files man_pages licences liblexo)
  list(LENGTH ${what} n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "the install has ${n} of ${what}: '${${what}}'")
  endif()
endforeach()
file(READ ${licences} licence)
if(NOT licence MATCHES "MIT License" OR NOT licence MATCHES "Copyright \\(c\\) 2026 The lexo developers")
  message(FATAL_ERROR "the installed LICENSE is not the MIT licence of the lexo developers")
endif()
find_program(READELF NAMES readelf s390x-linux-gnu-readelf)
if(READELF)
  execute_process(COMMAND ${READELF} -d ${liblexo} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT dynamic MATCHES "RUNPATH[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "liblexo.so has no RUNPATH of $ORIGIN:\n${dynamic}")
  endif()
endif()

execute_process(COMMAND ${emulator} ${prefix}/bin/lexo compile ${SOURCE}/examples/user.txt -o ${WORK}/user.lexo
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed tool could not compile examples/user.txt")
endif()

# The counts the host's iterator must find, as the tool reports them.
execute_process(COMMAND ${emulator} ${prefix}/bin/lexo info ${WORK}/user.lexo OUTPUT_VARIABLE info RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT info MATCHES "entries: +([0-9]+)")
  message(FATAL_ERROR "lexo info on the image failed:\n${info}")
endif()
set(entry_count ${CMAKE_MATCH_1})
string(REGEX MATCH "sub-dictionaries: +([0-9]+)" _ "${info}")
set(sub_count ${CMAKE_MATCH_1})

# Runs a built host on the image and checks what it says.
function(run_host host)
  execute_process(COMMAND ${emulator} ${host} ${WORK}/user.lexo tomato café GIF nosuchword
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${host}:\n${out}${err}")
  # 1: a word was found nowhere, as nosuchword must be.
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "${host} exited with ${rc}, expected 1")
  endif()
  foreach(want
      "dictionary: Demo user dictionary"
      "tomato (user): /t ow0 m ey1 t ow0/"
      "café (image): /k ae0 f ey1/"
      "GIF (image): /g ih1 f/ /jh ih1 f/"
      "nosuchword: not found"
      "image: ${sub_count} sub-dictionaries, "
      "keys, ${entry_count} entries"
      "live blocks after close: 0")
    string(FIND "${out}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${host} did not say '${want}'")
    endif()
  endforeach()
endfunction()

# Configures and builds examples/NAME against the installed package.
function(build_example name)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/examples/${name} -B ${WORK}/${name}
                          -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_args} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring examples/${name} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building examples/${name} failed")
  endif()
endfunction()

build_example(host)
run_host(${WORK}/host/lexo_host)

# The same host refuses the image cut short before it opens anything.
file(SIZE ${WORK}/user.lexo image_size)
math(EXPR cut_size "${image_size} - 16")
execute_process(COMMAND head -c ${cut_size} ${WORK}/user.lexo OUTPUT_FILE ${WORK}/user-cut.lexo)
execute_process(COMMAND ${emulator} ${WORK}/host/lexo_host ${WORK}/user-cut.lexo tomato
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "check the image")
  message(FATAL_ERROR "the example host did not refuse the cut image (status ${rc}):\n${out}${err}")
endif()

if(NOT TOOLCHAIN)
  find_program(PKG_CONFIG pkg-config REQUIRED)
  find_program(CC NAMES cc gcc REQUIRED)
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs lexo OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT flags MATCHES "-llexo" OR NOT flags MATCHES "-lsvcbase" OR NOT flags MATCHES "-I")
    message(FATAL_ERROR "pkg-config lexo gave '${flags}'")
  endif()
  get_filename_component(libdir ${liblexo} DIRECTORY)
  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror -o ${WORK}/host_pc
                          ${SOURCE}/examples/host/host.c ${flag_list} -Wl,-rpath,${libdir}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the example host with pkg-config failed")
  endif()
  run_host(${WORK}/host_pc)
endif()

# A C host that checks an image before it opens it in place: the whole
# image opens, a copy cut short is refused with LEXO_E_CORRUPT_BUFFER.
build_example(check_host)
execute_process(COMMAND ${emulator} ${WORK}/check_host/lexo_check_host ${WORK}/user.lexo
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "opened in place" OR NOT out MATCHES "bytes: refused, 0x81E0240E")
  message(FATAL_ERROR "the checking host did not open the image and refuse its cut copy")
endif()
