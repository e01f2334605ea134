# Layers: each folder of src/ is one layer, an object library linked into
# libzarnsp.so; each folder of the programs above it (app/..., python) is one
# layer too.
#
#   zarnsp_layer(NAME [DIR folder-under-src] SOURCES s... [DEPENDS layer...]
#                [LIBS lib...])
#
# A library layer compiles against an include root of its own in the build
# tree that holds symbolic links to its folder and the folders of the layers
# it depends on (transitively), and nothing else: an include that runs up a
# layer is "file not found". DIR defaults to the calling folder. LIBS are
# outside libraries; they reach every layer above as well. Layers may be
# declared in any order; zarnsp_layers_finish() builds the roots once all are
# declared.
#
#   zarnsp_program_layer(NAME [DIR folder-under-the-top] [DEPENDS layer...])
#
# A folder of the programs, over library layers and other program layers.
# Its targets see the whole of src/, so the build alone does not keep it in
# its place: tests/layers reads every include of every layer's files against
# the map zarnsp_write_layer_map() writes.

# Off in the debug preset, where a one-file edit should recompile one file;
# on elsewhere, where batching parses the shared headers once per batch and
# catches file-scope names that clash.
option(ZARNSP_UNITY_BUILD "Compile the library's and the host's sources a few at a time" ON)

function(zarnsp_layer name)
  cmake_parse_arguments(L "" "DIR" "SOURCES;DEPENDS;LIBS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarnsp_layer(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_DIR)
    file(RELATIVE_PATH L_DIR ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(tgt zarnsp_${name})
  add_library(${tgt} OBJECT ${L_SOURCES})
  set_target_properties(${tgt} PROPERTIES UNITY_BUILD ${ZARNSP_UNITY_BUILD})
  target_link_libraries(zarnsp PRIVATE ${tgt})
  _zarnsp_declare_layer(${name} src/${L_DIR} "${L_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY ZARNSP_LIBRARY_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_LIBS_${name} "${L_LIBS}")
endfunction()

function(zarnsp_program_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPENDS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarnsp_program_layer(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_DIR)
    file(RELATIVE_PATH L_DIR ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  _zarnsp_declare_layer(${name} ${L_DIR} "${L_DEPENDS}")
endfunction()

# dir is relative to the top of the sources.
function(_zarnsp_declare_layer name dir depends)
  get_property(known GLOBAL PROPERTY ZARNSP_LAYERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "zarnsp layer '${name}' is declared twice")
  endif()
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
    message(FATAL_ERROR "zarnsp layer '${name}': ${dir} does not exist")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZARNSP_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_DIR_${name} "${dir}")
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_DEPENDS_${name} "${depends}")
endfunction()

# The folders a layer sees (its own and its dependencies', transitively) and
# the outside libraries that come with them.
function(_zarnsp_layer_closure name stack out_dirs out_libs)
  if(name IN_LIST stack)
    list(APPEND stack ${name})
    list(JOIN stack " -> " cycle)
    message(FATAL_ERROR "zarnsp layers depend on each other in a circle: ${cycle}")
  endif()
  get_property(known GLOBAL PROPERTY ZARNSP_LAYERS)
  if(NOT name IN_LIST known)
    message(FATAL_ERROR "zarnsp layer '${name}' is not declared (declared: ${known})")
  endif()
  list(APPEND stack ${name})
  get_property(dirs GLOBAL PROPERTY ZARNSP_LAYER_DIR_${name})
  get_property(libs GLOBAL PROPERTY ZARNSP_LAYER_LIBS_${name})
  get_property(deps GLOBAL PROPERTY ZARNSP_LAYER_DEPENDS_${name})
  foreach(d IN LISTS deps)
    _zarnsp_layer_closure(${d} "${stack}" v l)
    list(APPEND dirs ${v})
    list(APPEND libs ${l})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(REMOVE_DUPLICATES libs)
  set(${out_dirs} "${dirs}" PARENT_SCOPE)
  set(${out_libs} "${libs}" PARENT_SCOPE)
endfunction()

function(zarnsp_layers_finish)
  get_property(layers GLOBAL PROPERTY ZARNSP_LIBRARY_LAYERS)
  foreach(name IN LISTS layers)
    _zarnsp_layer_closure(${name} "" dirs libs)
    set(root ${PROJECT_BINARY_DIR}/layers/${name})
    file(REMOVE_RECURSE ${root})
    foreach(dir IN LISTS dirs)
      if(NOT dir MATCHES "^src/")
        message(FATAL_ERROR "zarnsp layer '${name}' of the library depends on ${dir}, a folder of the programs")
      endif()
      string(REGEX REPLACE "^src/" "" path "${dir}")
      get_filename_component(parent ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${path} SYMBOLIC)
    endforeach()
    target_include_directories(zarnsp_${name} PRIVATE ${root})
    if(libs)
      target_link_libraries(zarnsp_${name} PRIVATE ${libs})
      target_link_libraries(zarnsp PRIVATE ${libs})
    endif()
  endforeach()
endfunction()

# Writes ${PROJECT_BINARY_DIR}/layers/map.txt, one line per layer:
# "NAME FOLDER VISIBLE-FOLDER...", folders relative to the top of the
# sources. After every layer is declared.
function(zarnsp_write_layer_map)
  get_property(layers GLOBAL PROPERTY ZARNSP_LAYERS)
  set(text "")
  foreach(name IN LISTS layers)
    _zarnsp_layer_closure(${name} "" dirs libs)
    get_property(dir GLOBAL PROPERTY ZARNSP_LAYER_DIR_${name})
    list(JOIN dirs " " visible)
    string(APPEND text "${name} ${dir} ${visible}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers/map.txt "${text}")
endfunction()

# zarnsp_link_layers(TARGET layer...): links the objects of the given layers
# and of everything they depend on straight into TARGET, with their outside
# libraries, for a program that needs only part of the library (the fuzz
# targets). After zarnsp_layers_finish().
function(zarnsp_link_layers target)
  set(todo ${ARGN})
  set(done "")
  while(todo)
    list(POP_FRONT todo name)
    if(name IN_LIST done)
      continue()
    endif()
    list(APPEND done ${name})
    get_property(deps GLOBAL PROPERTY ZARNSP_LAYER_DEPENDS_${name})
    list(APPEND todo ${deps})
  endwhile()
  foreach(name IN LISTS done)
    get_property(libs GLOBAL PROPERTY ZARNSP_LAYER_LIBS_${name})
    target_link_libraries(${target} PRIVATE zarnsp_${name} ${libs})
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
