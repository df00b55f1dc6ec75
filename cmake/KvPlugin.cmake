# kv2_plugin(TARGET [WITH_CXX_RUNTIME])
# A shared library that kv2 loads with dlopen: a component plug-in, or the
# window library. kv2 itself carries the host, the core and the C++ runtime
# and exports them (kv2/CMakeLists.txt), so a plug-in names none of them as a
# needed library: loading it maps no second copy of the host (whose state
# would then exist twice) and no libstdc++.so or libgcc_s.so. Its undefined
# symbols are resolved against the program that loads it: kv2, or a test program, which
# links libkv2host.so and libkvcore.so (they come with the plug-in's link
# interface) and thereby also checks at build time that every symbol exists.
#
# WITH_CXX_RUNTIME keeps the C++ runtime libraries on the link: for the window
# library, whose toolkit needs libstdc++.so anyway; in kv2 the runtime that
# kv2 exports still serves every call (it is found first).
function(kv2_plugin target)
  cmake_parse_arguments(P "WITH_CXX_RUNTIME" "" "" ${ARGN})
  target_link_libraries(${target} PRIVATE kv2host_api INTERFACE kv2host kvcore)
  if(NOT P_WITH_CXX_RUNTIME)
    # The C library and the compiler's helpers only. The unwinder is linked
    # in (libgcc_eh, private to the plug-in), as kv2 links in its own: kv2
    # then loads no libgcc_s.so, whose start-up probing of the processor
    # costs a tenth of "kv2 -auto". Each copy of the
    # unwinder finds every loaded library's unwind tables itself (through
    # dl_iterate_phdr), so an exception may cross from kv2 into a plug-in and
    # back.
    target_link_options(${target} PRIVATE -nodefaultlibs)
    target_link_libraries(${target} PRIVATE gcc gcc_eh c)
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
endfunction()
