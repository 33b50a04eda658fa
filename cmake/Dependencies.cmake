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
# fmt's compiled part is built into the core (base/fmt_compiled.cpp) instead of linking its shared
# library: the package target's headers and definitions, without its library.
add_library(tarvo_fmt INTERFACE)
target_include_directories(tarvo_fmt SYSTEM INTERFACE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tarvo_fmt INTERFACE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
tarvo_find(GTest libgtest-dev)

# cmark-gfm ships no pkg-config file on Debian; its headers are looked for directly (its static
# archives below).
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm.h)
if(NOT CMARK_GFM_INCLUDE_DIR)
  message(FATAL_ERROR "Missing dependency cmark-gfm: install the Debian package 'libcmark-gfm-dev'")
endif()

# libgit2 with the libraries below it, libyaml, libsodium, libdeflate and cmark-gfm serve nearly every
# command: they are linked from their Debian packages' static archives, so that a short command's
# process maps and relocates a handful of shared libraries instead of two dozen (most of its start).
# Their symbols stay inside the program (--exclude-libs), so a library loaded later with its own
# copy (libcurl's OpenSSL, the window toolkit's PCRE) keeps binding to that copy.
function(tarvo_static_archive var name debian_package)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(FATAL_ERROR "Missing static archive lib${name}.a: install the Debian package '${debian_package}' (or run scripts/install-deps)")
  endif()
endfunction()
tarvo_static_archive(TARVO_GIT2_A git2 libgit2-dev)
tarvo_static_archive(TARVO_MBEDTLS_A mbedtls libmbedtls-dev)
tarvo_static_archive(TARVO_MBEDX509_A mbedx509 libmbedtls-dev)
tarvo_static_archive(TARVO_MBEDCRYPTO_A mbedcrypto libmbedtls-dev)
tarvo_static_archive(TARVO_HTTP_PARSER_A http_parser libhttp-parser-dev)
tarvo_static_archive(TARVO_SSH2_A ssh2 libssh2-1-dev)
tarvo_static_archive(TARVO_CRYPTO_A crypto libssl-dev)
tarvo_static_archive(TARVO_PCRE2_A pcre2-8 libpcre2-dev)
tarvo_static_archive(TARVO_YAML_A yaml libyaml-dev)
tarvo_static_archive(TARVO_SODIUM_A sodium libsodium-dev)
tarvo_static_archive(TARVO_DEFLATE_A deflate libdeflate-dev)
tarvo_static_archive(TARVO_CMARK_GFM_A cmark-gfm libcmark-gfm-dev)
tarvo_static_archive(TARVO_CMARK_GFM_EXT_A cmark-gfm-extensions libcmark-gfm-extensions-dev)
add_library(tarvo_static_deps INTERFACE)
target_include_directories(tarvo_static_deps SYSTEM INTERFACE
  ${LIBGIT2_INCLUDE_DIRS} ${YAML_INCLUDE_DIRS} ${SODIUM_INCLUDE_DIRS} ${CMARK_GFM_INCLUDE_DIR})
target_link_libraries(tarvo_static_deps INTERFACE
  ${TARVO_GIT2_A} ${TARVO_MBEDTLS_A} ${TARVO_MBEDX509_A} ${TARVO_MBEDCRYPTO_A} ${TARVO_HTTP_PARSER_A}
  ${TARVO_SSH2_A} ${TARVO_CRYPTO_A} ${TARVO_PCRE2_A}
  ${TARVO_CMARK_GFM_EXT_A} ${TARVO_CMARK_GFM_A} ${TARVO_YAML_A} ${TARVO_SODIUM_A} ${TARVO_DEFLATE_A}
  z rt Threads::Threads ${CMAKE_DL_LIBS})
# libgit2's calls that the program takes over (git/library_start.cpp, features/remote/
# certificate_roots.cpp): mbedTLS's certificate loaders, so that the bundle is read by the first
# connection and not by every start; libgit2's TLS start, made by its first stream instead;
# libssh2's start, which sets up OpenSSL for SSH remotes only
# (libssh2 starts itself with its first session); and GSS-API, which the program loads by its first
# call. The -u options link the replacements whether or not anything else of their files is used.
target_link_options(tarvo_static_deps INTERFACE
  LINKER:--exclude-libs,ALL
  LINKER:--wrap=mbedtls_x509_crt_parse_file,--wrap=mbedtls_x509_crt_parse_path,--wrap=libssh2_init
  LINKER:--wrap=git_mbedtls_stream_global_init,--wrap=git_mbedtls_stream_new,--wrap=git_mbedtls_stream_wrap
  LINKER:--wrap=git_mbedtls__set_cert_location
  LINKER:-u,__wrap_mbedtls_x509_crt_parse_file,-u,__wrap_libssh2_init,-u,gss_init_sec_context)

find_path(HTTPLIB_INCLUDE_DIR httplib.h)
if(NOT HTTPLIB_INCLUDE_DIR)
  message(FATAL_ERROR "Missing dependency cpp-httplib: install the Debian package 'libcpp-httplib-dev'")
endif()
find_package(Threads REQUIRED)
