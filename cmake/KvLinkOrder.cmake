# kv_link_order(target file): links target with the functions named in file
# (one symbol per line, '#' starts a comment) placed together at the front of
# its code, in that order. A short-lived program touches only some of its
# functions, scattered over all of its code; every first touch of a 64 KiB
# stretch of it is a page fault, a few microseconds each. With the functions
# of the common path side by side the run faults in a few stretches instead.
#
# The job is lld's (--symbol-ordering-file). It must be lld 15 or later:
# older ones pack relative relocations (-z pack-relative-relocs) without the
# C library version tag that glibc then demands. Without a suitable lld the
# target links as before, only slower to start; KV_LINK_ORDER=OFF does the
# same on purpose.
option(KV_LINK_ORDER "Place the functions of kv2's common path together (needs lld 15 or later)" ON)

set(KV_LLD_DIR "")
if(KV_LINK_ORDER)
  find_program(KV_LLD NAMES ld.lld-19 ld.lld-18 ld.lld-17 ld.lld-16 ld.lld-15 ld.lld)
  if(KV_LLD)
    execute_process(COMMAND ${KV_LLD} --version OUTPUT_VARIABLE lld_version ERROR_QUIET)
    if(lld_version MATCHES "LLD ([0-9]+)" AND CMAKE_MATCH_1 GREATER_EQUAL 15)
      # The compiler driver runs "ld.lld" for -fuse-ld=lld and looks for it
      # first in the -B directories: this one holds the lld that was found.
      set(KV_LLD_DIR ${CMAKE_BINARY_DIR}/lld)
      file(MAKE_DIRECTORY ${KV_LLD_DIR})
      file(CREATE_LINK ${KV_LLD} ${KV_LLD_DIR}/ld.lld SYMBOLIC)
      message(STATUS "Function order at link time: ${KV_LLD} (LLD ${CMAKE_MATCH_1})")
    else()
      message(STATUS "Function order at link time: off (${KV_LLD} is older than LLD 15)")
    endif()
  else()
    message(STATUS "Function order at link time: off (no lld; Debian: apt-get install lld-16)")
  endif()
endif()

function(kv_link_order target file)
  if(NOT KV_LLD_DIR)
    return()
  endif()
  target_link_options(${target} PRIVATE -B${KV_LLD_DIR}/ -fuse-ld=lld
                      LINKER:--symbol-ordering-file=${file} LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()
