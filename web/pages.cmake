# The pages: web/public is copied to <build>/web/public, with the chart and code-highlighting
# libraries from web/node_modules under public/vendor. Included from web/CMakeLists.txt; the same
# file, run with `cmake -P`, does the copying.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: SOURCE (web/) and OUT (<build>/web/public) are given with -D.
  file(REMOVE_RECURSE "${OUT}")
  file(COPY "${SOURCE}/public/" DESTINATION "${OUT}")
  set(modules "${SOURCE}/node_modules")
  if(NOT EXISTS "${modules}/lightweight-charts/package.json" OR NOT EXISTS "${modules}/highlight.js/package.json")
    message(WARNING "web/node_modules is missing: the pages are copied without their charts and "
                    "code highlighting. Run scripts/install-deps to install them.")
  else()
    file(MAKE_DIRECTORY "${OUT}/vendor/lightweight-charts" "${OUT}/vendor/highlight")
    file(COPY_FILE "${modules}/lightweight-charts/dist/lightweight-charts.standalone.production.mjs"
         "${OUT}/vendor/lightweight-charts/lightweight-charts.mjs")
    # highlight.js ships its core as CommonJS only: wrap it as an ES module for the browser.
    file(READ "${modules}/highlight.js/lib/core.js" core)
    file(WRITE "${OUT}/vendor/highlight/core.mjs"
         "const module = { exports: {} };\n${core}\nexport default module.exports;\n")
    file(COPY_FILE "${modules}/highlight.js/es/languages/python.js" "${OUT}/vendor/highlight/python.mjs")
    file(COPY_FILE "${modules}/highlight.js/styles/github.min.css" "${OUT}/vendor/highlight/github.css")
  endif()
  return()
endif()

set(MAROVEX_PUBLIC_DIR "${CMAKE_CURRENT_BINARY_DIR}/public")
# Runs at every build (a copy of a few files): it follows page edits and a fresh `npm ci` alike.
add_custom_target(marovex_pages ALL
  COMMAND "${CMAKE_COMMAND}" -D "SOURCE=${CMAKE_CURRENT_SOURCE_DIR}" -D "OUT=${MAROVEX_PUBLIC_DIR}"
          -P "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Copying the pages to ${MAROVEX_PUBLIC_DIR}"
  VERBATIM)
