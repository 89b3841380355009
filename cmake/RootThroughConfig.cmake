# ROOT 5 has no CMake package; its root-config says where its headers and
# libraries are. This makes from it the targets that ROOT 6's package gives
# (ROOT::Core, ROOT::RIO, ROOT::Tree, ROOT::EG, ROOT::Physics) and sets
# ROOT_FOUND, ROOT_VERSION, ROOT_INCLUDE_DIRS, ROOT_LIBRARY_DIR and
# ROOT_CONFIG_ROOTSYS (the ROOTSYS that rootcint and root.exe need).
# ROOT_CONFIG names the root-config; by default the one on PATH or in
# $ROOTSYS/bin. A root-config of ROOT 6 is left alone: ROOT 6 is found
# through its CMake package.
find_program(ROOT_CONFIG root-config HINTS ENV ROOTSYS PATH_SUFFIXES bin
  DOC "root-config of a ROOT 5 to build against")
if(NOT ROOT_CONFIG)
  return()
endif()

function(vexil_root_config output option)
  execute_process(COMMAND ${ROOT_CONFIG} ${option} OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ROOT_CONFIG} ${option} failed (${status})")
  endif()
  set(${output} "${value}" PARENT_SCOPE)
endfunction()

vexil_root_config(version --version)
if(NOT version MATCHES "^5\\.")
  message(STATUS "${ROOT_CONFIG} is ROOT ${version}: ROOT 6 is found through its CMake package (ROOTConfig.cmake)")
  return()
endif()
string(REPLACE "/" "." ROOT_VERSION "${version}") # 5.34/30 -> 5.34.30
vexil_root_config(ROOT_INCLUDE_DIRS --incdir)
vexil_root_config(ROOT_LIBRARY_DIR --libdir)
vexil_root_config(bindir --bindir)
vexil_root_config(libs --libs)
get_filename_component(ROOT_CONFIG_ROOTSYS ${bindir} DIRECTORY)
separate_arguments(libs UNIX_COMMAND "${libs} -lEG")
# ROOT's own libraries by their paths, so that CMake gives programs their
# folder as RPATH; the system's by name; the other flags as link options.
set(libraries "")
set(options "-Wl,--no-as-needed")
foreach(item ${libs})
  if(item MATCHES "^-L")
  elseif(item MATCHES "^-l(.+)$")
    if(EXISTS "${ROOT_LIBRARY_DIR}/lib${CMAKE_MATCH_1}.so")
      list(APPEND libraries "${ROOT_LIBRARY_DIR}/lib${CMAKE_MATCH_1}.so")
    else()
      list(APPEND libraries "${CMAKE_MATCH_1}")
    endif()
  else()
    list(APPEND options "${item}")
  endif()
endforeach()

# One target holds it all, as root-config gives it all at once (with libEG,
# for the particle table). ROOT's headers are not ours to warn about; its
# libraries are linked even where no symbol is named, since their
# dictionaries register themselves when loaded.
if(NOT TARGET ROOT::Core)
  add_library(ROOT::Core INTERFACE IMPORTED)
  set_target_properties(ROOT::Core PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ROOT_INCLUDE_DIRS}"
    INTERFACE_LINK_OPTIONS "${options}"
    INTERFACE_LINK_LIBRARIES "${libraries}")
  foreach(component RIO Tree EG Physics)
    add_library(ROOT::${component} INTERFACE IMPORTED)
    set_target_properties(ROOT::${component} PROPERTIES INTERFACE_LINK_LIBRARIES ROOT::Core)
  endforeach()
endif()
set(ROOT_FOUND TRUE)
