# The 3D viewer page: viewer.js bundled with three.js by esbuild, from the
# npm packages scripts/setup.sh installs here (npm ci), then put into the
# command. Without node or the packages the command is built without it.
set(VEXIL_VIEWER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEXIL_VIEWER_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedViewer.cxx)
find_program(NODE_EXECUTABLE node)
set(esbuild ${VEXIL_VIEWER_DIR}/node_modules/esbuild/bin/esbuild)
set(embed_arguments -DTEMPLATE=${VEXIL_VIEWER_DIR}/viewer.html.in -DLINK_SCRIPT=${VEXIL_VIEWER_DIR}/../display-link.js
  -DSOURCE_IN=${VEXIL_VIEWER_DIR}/EmbeddedViewer.cxx.in -DOUTPUT=${VEXIL_VIEWER_SOURCE})
if(NODE_EXECUTABLE AND EXISTS ${esbuild} AND EXISTS ${VEXIL_VIEWER_DIR}/node_modules/three/package.json)
  set(VEXIL_HAVE_VIEWER ON CACHE INTERNAL "vexil-dump writes viewer.html")
  set(bundle ${CMAKE_CURRENT_BINARY_DIR}/viewer.bundle.js)
  add_custom_command(OUTPUT ${bundle}
    COMMAND ${NODE_EXECUTABLE} ${esbuild} ${VEXIL_VIEWER_DIR}/viewer.js --bundle --minify --format=iife
      --target=es2020 --legal-comments=eof --log-level=warning --outfile=${bundle}
    DEPENDS ${VEXIL_VIEWER_DIR}/viewer.js ${VEXIL_VIEWER_DIR}/package-lock.json
    COMMENT "Bundling the viewer page with three.js"
    VERBATIM)
  add_custom_command(OUTPUT ${VEXIL_VIEWER_SOURCE}
    COMMAND ${CMAKE_COMMAND} ${embed_arguments} -DBUNDLE=${bundle} -P ${VEXIL_VIEWER_DIR}/embed-viewer.cmake
    DEPENDS ${bundle} ${VEXIL_VIEWER_DIR}/viewer.html.in ${VEXIL_VIEWER_DIR}/../display-link.js
      ${VEXIL_VIEWER_DIR}/EmbeddedViewer.cxx.in ${VEXIL_VIEWER_DIR}/embed-viewer.cmake
    VERBATIM)
else()
  set(VEXIL_HAVE_VIEWER OFF CACHE INTERNAL "vexil-dump writes viewer.html")
  message(WARNING "node or the viewer's npm packages not found: vexil-dump is built without its 3D viewer page; "
    "run scripts/setup.sh")
  execute_process(COMMAND ${CMAKE_COMMAND} ${embed_arguments} -DBUNDLE= -P ${VEXIL_VIEWER_DIR}/embed-viewer.cmake)
endif()
