# kv2_plugin(TARGET [WITH_CXX_RUNTIME])
# A shared library that kv2 loads with dlopen: a component plug-in, or the
# window library. kv2 itself carries the host and the core and exports them
# (kv2/CMakeLists.txt), so a plug-in names neither as a needed library:
# loading it maps no second copy of the host (whose state would then exist
# twice). Its undefined symbols are resolved against the program that loads
# it: kv2, or a test program, which links libkv2host.so and libkvcore.so (they
# come with the plug-in's link interface) and thereby also checks at build
# time that every symbol exists.
#
# A component plug-in carries the parts of the C++ runtime and of the
# unwinder that it uses, privately (hidden, unused parts left out): it loads
# no libstdc++.so and no libgcc_s.so, whose start-up probing of the processor
# costs a tenth of "kv2 -auto", and it depends on no runtime that the
# program may or may not export. Each copy of the unwinder finds every loaded
# library's unwind tables itself (through dl_iterate_phdr), so an exception
# may cross from kv2 into a plug-in and back.
#
# WITH_CXX_RUNTIME links the shared C++ runtime instead: for the window
# library, whose toolkit needs libstdc++.so anyway.
function(kv2_plugin target)
  cmake_parse_arguments(P "WITH_CXX_RUNTIME" "" "" ${ARGN})
  target_link_libraries(${target} PRIVATE kv2host_api INTERFACE kv2host kvcore)
  if(NOT P_WITH_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
                        -Wl,--gc-sections)
  endif()
  # Nothing a plug-in needs lives in the program directory, so it carries no
  # library search path: the loader goes straight to the system's libraries
  # (the window toolkit's), and never looks for them in the build tree or,
  # through an empty entry, in the current directory.
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
  # Calls between the plug-in's own functions are bound when it is linked,
  # not looked up by the dynamic loader each time it is opened. Data stays
  # open to interposition (copy relocations in the programs that link it).
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  # Headers, code and read-only data share one mapping: a plug-in is opened
  # with two mmap calls (this one and the writable data) instead of four,
  # about a sixth of what opening it costs.
  target_link_options(${target} PRIVATE -Wl,-z,noseparate-code)
  # RELRO stays on, although its mprotect (which splits the data mapping)
  # is about a sixth of what opening tunekit costs: it keeps the relocated
  # vtables and GOT read-only in a program that drives the hardware.
endfunction()
