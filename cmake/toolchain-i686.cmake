# 32-bit x86 for the PCs of the period: Pentium Pro, II, III, Celeron, Athlon.
# i686 instructions only, floating point on the x87 unit: no MMX or SSE, so
# every one of them runs the programs. Debian's cross compiler
# (g++-i686-linux-gnu) with the i386 libraries installed side by side
# (dpkg --add-architecture i386; see tools/install-deps.sh --i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=pentium2 -mno-mmx -mno-sse -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=pentium2 -mno-mmx -mno-sse -mfpmath=387")
# pkg-config answers for the i386 libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# Programs the build runs (the registry seeding tool) run on an emulated
# Pentium II where one is installed, so an instruction it lacks shows here.
find_program(KV_QEMU_I386 qemu-i386)
if(KV_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_QEMU_I386} -cpu pentium2)
endif()
