# Every dependency is a Debian package; a missing one stops the configure step with
# the name of the package to install (scripts/install-deps installs them all).
find_package(PkgConfig REQUIRED)

function(tarvo_pkg target module debian_package)
  pkg_check_modules(${target} IMPORTED_TARGET ${module})
  if(NOT ${target}_FOUND)
    message(FATAL_ERROR "Missing dependency ${module}: install the Debian package '${debian_package}' (or run scripts/install-deps)")
  endif()
endfunction()

# What only some commands use is loaded by its soname when first needed (base/shared_library.hpp),
# so that starting the program does not load it and the libraries below it: the target compiles
# against the library's headers and does not link it. The Debian package still provides it.
function(tarvo_headers_only target imported)
  target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
endfunction()

function(tarvo_find name debian_package)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "Missing dependency ${name}: install the Debian package '${debian_package}' (or run scripts/install-deps)")
  endif()
endfunction()

tarvo_pkg(LIBGIT2 libgit2 libgit2-dev)
tarvo_pkg(YAML yaml-0.1 libyaml-dev)
tarvo_pkg(SODIUM libsodium libsodium-dev)
tarvo_pkg(CURL libcurl libcurl4-openssl-dev)
tarvo_pkg(RE2 re2 libre2-dev)
tarvo_pkg(BROTLIDEC libbrotlidec libbrotli-dev)
tarvo_pkg(BROTLIENC libbrotlienc libbrotli-dev)
tarvo_pkg(LIBSECRET libsecret-1 libsecret-1-dev)
tarvo_pkg(LIBPNG libpng16 libpng-dev)
tarvo_pkg(LIBJPEG libjpeg libjpeg62-turbo-dev)
tarvo_pkg(LIBWEBP libwebp libwebp-dev)
# The updater unpacks its gzip-compressed packages.
tarvo_pkg(ZLIB zlib zlib1g-dev)
# Unicode character properties (the folder name of a joined company).
tarvo_pkg(ICU_UC icu-uc libicu-dev)
# Domain verification: TXT look-ups, and internationalised names in their A-label form.
tarvo_pkg(CARES libcares libc-ares-dev)
tarvo_pkg(IDN2 libidn2 libidn2-dev)
# giflib ships no pkg-config file on Debian.
find_path(GIF_INCLUDE_DIR gif_lib.h)
find_library(GIF_LIBRARY gif)
if(NOT GIF_INCLUDE_DIR OR NOT GIF_LIBRARY)
  message(FATAL_ERROR "Missing dependency giflib: install the Debian package 'libgif-dev' (or run scripts/install-deps)")
endif()
tarvo_find(nlohmann_json nlohmann-json3-dev 3)
tarvo_find(fmt libfmt-dev)
tarvo_find(GTest libgtest-dev)

# cmark-gfm ships no pkg-config file on Debian; look for the headers and libraries directly.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm.h)
find_library(CMARK_GFM_LIBRARY cmark-gfm)
find_library(CMARK_GFM_EXT_LIBRARY cmark-gfm-extensions)
if(NOT CMARK_GFM_INCLUDE_DIR OR NOT CMARK_GFM_LIBRARY)
  message(FATAL_ERROR "Missing dependency cmark-gfm: install the Debian package 'libcmark-gfm-dev'")
endif()
if(NOT CMARK_GFM_EXT_LIBRARY)
  message(FATAL_ERROR "Missing dependency cmark-gfm-extensions: install the Debian package 'libcmark-gfm-extensions-dev'")
endif()
add_library(tarvo_cmark_gfm INTERFACE)
target_include_directories(tarvo_cmark_gfm INTERFACE ${CMARK_GFM_INCLUDE_DIR})
target_link_libraries(tarvo_cmark_gfm INTERFACE ${CMARK_GFM_EXT_LIBRARY} ${CMARK_GFM_LIBRARY})

find_path(HTTPLIB_INCLUDE_DIR httplib.h)
if(NOT HTTPLIB_INCLUDE_DIR)
  message(FATAL_ERROR "Missing dependency cpp-httplib: install the Debian package 'libcpp-httplib-dev'")
endif()
find_package(Threads REQUIRED)
