# The desktop window: GTK 3 with WebKitGTK 4.1, and the front end (ui/) built with npm,
# brotli-compressed and compiled into the program. Included by app/CMakeLists.txt after the
# `tarvo` target exists.

tarvo_pkg(GTK3 gtk+-3.0 libgtk-3-dev)
tarvo_pkg(WEBKITGTK webkit2gtk-4.1 libwebkit2gtk-4.1-dev)
# Debian builds cpp-httplib as a library; the window's tests talk WebDriver with its client.
tarvo_pkg(SHELL_HTTPLIB cpp-httplib libcpp-httplib-dev)
# The window's tests drag files onto it through the X server's test extension.
tarvo_pkg(SHELL_XTST xtst libxtst-dev)
find_program(TARVO_NPM npm)
find_program(TARVO_NODE node)
if(NOT TARVO_NPM OR NOT TARVO_NODE)
  message(FATAL_ERROR "Missing Node.js or npm, needed to build the front end: install the Debian packages 'nodejs' and 'npm' (or run scripts/install-deps)")
endif()
find_program(TARVO_FLOCK flock)
if(NOT TARVO_FLOCK)
  message(FATAL_ERROR "Missing flock: install the Debian package 'util-linux'")
endif()

# ---- the front end -------------------------------------------------------------------------
set(TARVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TARVO_UI_DIST ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
set(TARVO_UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE TARVO_UI_INPUTS CONFIGURE_DEPENDS ${TARVO_UI_DIR}/src/* ${TARVO_UI_DIR}/public/*)
list(APPEND TARVO_UI_INPUTS ${TARVO_UI_DIR}/index.html ${TARVO_UI_DIR}/package.json
  ${TARVO_UI_DIR}/package-lock.json ${TARVO_UI_DIR}/vite.config.ts ${TARVO_UI_DIR}/tsconfig.json)
add_custom_command(
  OUTPUT ${TARVO_UI_STAMP}
  COMMAND ${PROJECT_SOURCE_DIR}/tools/ui_assets/build_ui.sh ${TARVO_UI_DIR} ${TARVO_UI_DIST} ${TARVO_UI_STAMP}
  DEPENDS ${TARVO_UI_INPUTS} ${PROJECT_SOURCE_DIR}/tools/ui_assets/build_ui.sh
  COMMENT "Building the front end (npm ci, npm run build)"
  VERBATIM)

# The asset generator runs on the build machine, so it is built without the sanitizers.
add_executable(tarvo_ui_assets ${PROJECT_SOURCE_DIR}/tools/ui_assets/ui_assets.cpp)
target_compile_options(tarvo_ui_assets PRIVATE -fno-sanitize=all)
target_link_options(tarvo_ui_assets PRIVATE -fno-sanitize=all)
target_link_libraries(tarvo_ui_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(TARVO_UI_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/front_end_assets.cpp)
add_custom_command(
  OUTPUT ${TARVO_UI_ASSETS_CPP}
  COMMAND tarvo_ui_assets ${TARVO_UI_DIST} ${TARVO_UI_ASSETS_CPP}
  DEPENDS tarvo_ui_assets ${TARVO_UI_STAMP}
  COMMENT "Compressing the front end into ${TARVO_UI_ASSETS_CPP}"
  VERBATIM)

# ---- the shell -----------------------------------------------------------------------------
# The shell's sources become a library of their own, so that its tests link the same code
# as the program.
add_library(tarvo_shell STATIC ${TARVO_SHELL_SOURCES} ${TARVO_UI_ASSETS_CPP})
target_link_libraries(tarvo_shell PUBLIC tarvo_app_lib PkgConfig::GTK3 PkgConfig::WEBKITGTK
  PkgConfig::BROTLIDEC)
set_property(TARGET tarvo PROPERTY SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(tarvo PRIVATE tarvo_shell)

# ---- installation: the program, its desktop entry and its icon ----------------------------
include(GNUInstallDirs)
install(TARGETS tarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/data/com.kelbrin.tarvo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/data/icons/com.kelbrin.tarvo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
add_test(NAME app_install_layout COMMAND ${CMAKE_COMMAND}
  -DBUILD_DIR=${CMAKE_BINARY_DIR} -DDEST=${CMAKE_BINARY_DIR}/install-check
  -P ${PROJECT_SOURCE_DIR}/cmake/check_install.cmake)

# The front end's own tests (Vitest), on the packages the build installed. The test tools need
# Node.js 20; on an older node the wrapper installs one into the build folder first.
set(TARVO_TEST_NODE ${PROJECT_SOURCE_DIR}/tools/ui_assets/with_test_node.sh ${CMAKE_BINARY_DIR}/test-node)
add_test(NAME ui_vitest COMMAND ${TARVO_TEST_NODE} ${TARVO_NPM} test --silent WORKING_DIRECTORY ${TARVO_UI_DIR})

# End to end: the built page in Debian's Chromium, every command answered by a real
# tarvo-invoke through a loopback relay the tests start. Skipped without the browser.
# The tests tagged @timing measure the page's responsiveness: they run on their own, one at a
# time and with nothing else of the suite beside them, so that they time the page and not the
# machine's other work.
set(TARVO_E2E_ENVIRONMENT
  "TARVO_INVOKE=$<TARGET_FILE:tarvo-invoke>;TARVO_INVOKE_TESTING=$<TARGET_FILE:tarvo-invoke-testing>;TARVO_UI_DIST=${TARVO_UI_DIST};TARVO_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts")
add_test(NAME ui_e2e COMMAND ${TARVO_TEST_NODE} ${TARVO_UI_DIR}/e2e/run.sh --grep-invert @timing)
# The suite runs for several minutes beside the C++ tests: it gets a limit above the test
# command's ten-minute default, and each of its tests has a limit of its own.
set_tests_properties(ui_e2e PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK tarvo_display COST 1000 TIMEOUT 1800 ENVIRONMENT
  "${TARVO_E2E_ENVIRONMENT};TARVO_E2E_OUTPUT=${CMAKE_BINARY_DIR}/e2e-results")
add_test(NAME ui_e2e_timing COMMAND ${TARVO_TEST_NODE} ${TARVO_UI_DIR}/e2e/run.sh --grep @timing --workers 1)
set_tests_properties(ui_e2e_timing PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE COST 2000 TIMEOUT 1200 ENVIRONMENT
  "${TARVO_E2E_ENVIRONMENT};TARVO_E2E_OUTPUT=${CMAKE_BINARY_DIR}/e2e-timing-results")

# The shell's tests (app/tests/shell_*_test.cpp) exist only once app/CMakeLists.txt has made
# every test target: link them to the shell afterwards.
function(tarvo_link_shell_tests)
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(target MATCHES "^app_shell_.*_test$")
      target_link_libraries(${target} PRIVATE tarvo_shell PkgConfig::SHELL_HTTPLIB PkgConfig::BROTLIENC PkgConfig::SHELL_XTST)
      target_compile_definitions(${target} PRIVATE
        TARVO_PROGRAM="$<TARGET_FILE:tarvo>"
        TARVO_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
      add_dependencies(${target} tarvo)
    endif()
    # The window test of the update installs the later test program over the earlier one.
    if(target STREQUAL "app_shell_window_test")
      target_compile_definitions(${target} PRIVATE
        TARVO_TESTING_PROGRAM="$<TARGET_FILE:tarvo-testing>" TARVO_TESTING_NEXT_PROGRAM="$<TARGET_FILE:tarvo-testing-next>")
      add_dependencies(${target} tarvo-testing tarvo-testing-next)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tarvo_link_shell_tests)

# ---- the updater's settings (the shell configuration) -------------------------------------
# The manifest's address on the maker's download host and the release key's public half (the
# base64 text of the public key file that scripts/sign-release prints). Without a key the
# updater offers nothing.
set(TARVO_UPDATE_MANIFEST_URL "https://downloads.kelbrin.example/latest.json" CACHE STRING "The update manifest's HTTPS address")
set(TARVO_UPDATE_PUBLIC_KEY "" CACHE STRING "The release key: base64 of its public key file (152 characters)")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/updater_service.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TARVO_UPDATE_MANIFEST_URL=\"${TARVO_UPDATE_MANIFEST_URL}\"" "TARVO_UPDATE_PUBLIC_KEY=\"${TARVO_UPDATE_PUBLIC_KEY}\"")

# The program with test settings (a manifest address on the loopback interface, plain http
# there, a test key, a test CA), for the tests only, never installed: once as this version and
# once as a later one that a test update installs.
foreach(testing_program tarvo-testing tarvo-testing-next)
  add_executable(${testing_program} ${PROJECT_SOURCE_DIR}/app/tools/shell_testing_main.cpp)
  target_link_libraries(${testing_program} PRIVATE tarvo_shell)
endforeach()
target_compile_definitions(tarvo-testing PRIVATE TARVO_TESTING_VERSION="${PROJECT_VERSION}")
target_compile_definitions(tarvo-testing-next PRIVATE TARVO_TESTING_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.99")
