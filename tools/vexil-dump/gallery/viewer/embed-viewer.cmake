# cmake -DTEMPLATE=viewer.html.in -DBUNDLE=viewer.bundle.js -DLINK_SCRIPT=display-link.js
#       -DSOURCE_IN=EmbeddedViewer.cxx.in -DOUTPUT=EmbeddedViewer.cxx -P embed-viewer.cmake
# Puts the bundled script into the page and the page into the command. An
# empty BUNDLE (no npm packages at build time) gives the command no viewer.
if(BUNDLE)
  file(READ ${TEMPLATE} page)
  file(READ ${BUNDLE} script)
  file(READ ${LINK_SCRIPT} link_script)
  string(TOLOWER "${script}${link_script}" lowered)
  # The scripts stand inside <script> elements and the page inside a raw string.
  foreach(forbidden "</script" ")vexilviewer\"")
    string(FIND "${lowered}" "${forbidden}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the viewer's script holds ${forbidden}, which would end its element or string")
    endif()
  endforeach()
  string(REPLACE "{{display-link-script}}" "${link_script}" page "${page}")
  string(REPLACE "{{viewer-script}}" "${script}" page "${page}")
  set(VEXIL_VIEWER_PAGE "${page}")
else()
  set(VEXIL_VIEWER_PAGE "")
endif()
configure_file(${SOURCE_IN} ${OUTPUT} @ONLY)
