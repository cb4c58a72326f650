# The front end: `npm ci`, the Vite build into the build tree, and the generated C++ source that
# embeds every output file Brotli-compressed with the policy's hash sources.
find_program(QUIBEX_NPM npm REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(QUIBEX_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(QUIBEX_FRONTEND_OUT ${CMAKE_BINARY_DIR}/frontend-dist)
set(QUIBEX_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)

# npm ci runs only when the lock file changed since the packages were installed (by this build,
# another build tree or scripts/install-deps.sh): the script compares the lock file's hash with
# the one it left in node_modules.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/frontend-npm-ci.stamp
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/frontend-deps.sh
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend-npm-ci.stamp
  DEPENDS ${QUIBEX_FRONTEND_DIR}/package.json ${QUIBEX_FRONTEND_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/scripts/frontend-deps.sh
  WORKING_DIRECTORY ${QUIBEX_FRONTEND_DIR}
  COMMENT "Installing the front end's packages when the lock file changed"
  VERBATIM)

file(GLOB_RECURSE QUIBEX_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${QUIBEX_FRONTEND_DIR}/src/* ${QUIBEX_FRONTEND_DIR}/public/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/frontend-build.stamp
  COMMAND ${CMAKE_COMMAND} -E env QUIBEX_METRICS_ORIGIN=${QUIBEX_METRICS_ORIGIN}
          ${QUIBEX_NPM} exec --no -- vite build --logLevel warn --outDir ${QUIBEX_FRONTEND_OUT} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend-build.stamp
  DEPENDS ${CMAKE_BINARY_DIR}/frontend-npm-ci.stamp ${QUIBEX_FRONTEND_SOURCES}
          ${QUIBEX_FRONTEND_DIR}/index.html ${QUIBEX_FRONTEND_DIR}/vite.config.ts
          ${QUIBEX_FRONTEND_DIR}/tsconfig.json
  WORKING_DIRECTORY ${QUIBEX_FRONTEND_DIR}
  COMMENT "Building the front end"
  VERBATIM)

add_executable(quibex_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(quibex_embed_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${QUIBEX_ASSETS_SOURCE}
  COMMAND quibex_embed_assets ${QUIBEX_FRONTEND_OUT} ${QUIBEX_ASSETS_SOURCE}
  DEPENDS quibex_embed_assets ${CMAKE_BINARY_DIR}/frontend-build.stamp
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(quibex_framework PRIVATE ${QUIBEX_ASSETS_SOURCE})
