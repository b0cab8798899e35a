# Third-party libraries. Linux takes Debian's -dev packages; the Windows build takes static
# libraries that scripts/build-win-deps.sh builds from Debian's source packages.
add_library(kaldro_deps INTERFACE)

# BLAKE3: the official C implementation as Debian's librust-blake3-dev installs it, with its
# SIMD assembly and runtime dispatch.
file(GLOB blake3_dirs /usr/share/cargo/registry/blake3-*/c)
list(SORT blake3_dirs)
list(POP_BACK blake3_dirs BLAKE3_DIR)
if(NOT EXISTS "${BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()
if(WIN32)
  set(blake3_asm_flavour windows_gnu)
else()
  set(blake3_asm_flavour unix)
endif()
add_library(blake3 STATIC
  ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2_x86-64_${blake3_asm_flavour}.S
  ${BLAKE3_DIR}/blake3_sse41_x86-64_${blake3_asm_flavour}.S
  ${BLAKE3_DIR}/blake3_avx2_x86-64_${blake3_asm_flavour}.S
  ${BLAKE3_DIR}/blake3_avx512_x86-64_${blake3_asm_flavour}.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(blake3 PRIVATE -w)
target_link_libraries(kaldro_deps INTERFACE blake3)

if(WIN32)
  # The prefix that scripts/build-win-deps.sh fills (it honours the same KALDRO_DEPS_CACHE).
  if(DEFINED ENV{KALDRO_DEPS_CACHE})
    set(win_deps_default "$ENV{KALDRO_DEPS_CACHE}/win64-deps")
  else()
    set(win_deps_default "$ENV{HOME}/.cache/kaldro/win64-deps")
  endif()
  set(KALDRO_WIN_DEPS "${win_deps_default}" CACHE PATH "Prefix of the Windows static dependencies")
  foreach(lib zstd sqlite3 sodium)
    if(NOT EXISTS "${KALDRO_WIN_DEPS}/lib/lib${lib}.a")
      message(FATAL_ERROR "${KALDRO_WIN_DEPS}/lib/lib${lib}.a missing: run scripts/build-win-deps.sh")
    endif()
  endforeach()
  target_include_directories(kaldro_deps SYSTEM INTERFACE ${KALDRO_WIN_DEPS}/include)
  target_compile_definitions(kaldro_deps INTERFACE SODIUM_STATIC)
  target_link_libraries(kaldro_deps INTERFACE
    ${KALDRO_WIN_DEPS}/lib/libzstd.a ${KALDRO_WIN_DEPS}/lib/libsqlite3.a ${KALDRO_WIN_DEPS}/lib/libsodium.a
    winhttp bcrypt shell32 ole32 uuid user32 advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  find_package(Threads REQUIRED)
  target_link_libraries(kaldro_deps INTERFACE
    PkgConfig::ZSTD PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::CURL Threads::Threads)
endif()

# The drawing surface of the window and the snapshots. Windows: GDI+ over GDI (the system's
# gdiplus.dll through mingw-w64's import library). Linux: cairo image surfaces, pango for text,
# fontconfig for fonts loaded from memory; the window itself is GTK 3, its click sound libcanberra.
add_library(kaldro_graphics INTERFACE)
if(WIN32)
  target_link_libraries(kaldro_graphics INTERFACE gdiplus gdi32 ole32 shlwapi)
else()
  pkg_check_modules(GRAPHICS REQUIRED IMPORTED_TARGET cairo pangocairo pangoft2 pango fontconfig gtk+-3.0 libcanberra)
  target_link_libraries(kaldro_graphics INTERFACE PkgConfig::GRAPHICS)
endif()
