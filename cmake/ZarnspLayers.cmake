# Layers of the library, each an object library linked into libzarnsp.so.
#
#   zarnsp_layer(NAME [DIR folder-under-src] [HEADERS h...] SOURCES s...
#                [DEPENDS layer...] [LIBS lib...])
#
# A layer compiles against an include root of its own in the build tree that
# holds symbolic links to its folder and the folders of the layers it depends
# on (transitively), and nothing else: an include that runs up a layer is
# "file not found". DIR defaults to the calling folder. Without HEADERS the
# whole folder is the layer's; with HEADERS only those files are, so one
# folder can hold several layers (a header that no layer lists is seen by
# none). LIBS are outside libraries; they reach every layer above as well.
# Layers may be declared in any order; zarnsp_layers_finish() builds the roots
# once all are declared.

function(zarnsp_layer name)
  cmake_parse_arguments(L "" "DIR" "HEADERS;SOURCES;DEPENDS;LIBS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarnsp_layer(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_DIR)
    file(RELATIVE_PATH L_DIR ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(L_HEADERS)
    set(view "")
    foreach(h IN LISTS L_HEADERS)
      list(APPEND view "${L_DIR}/${h}")
    endforeach()
  else()
    set(view "${L_DIR}/")
  endif()
  set(tgt zarnsp_${name})
  add_library(${tgt} OBJECT ${L_SOURCES})
  # Compiled a few sources at a time: the shared headers are parsed once per
  # batch rather than once per file.
  set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON)
  target_link_libraries(zarnsp PRIVATE ${tgt})
  set_property(GLOBAL APPEND PROPERTY ZARNSP_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_VIEW_${name} "${view}")
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_DEPENDS_${name} "${L_DEPENDS}")
  set_property(GLOBAL PROPERTY ZARNSP_LAYER_LIBS_${name} "${L_LIBS}")
endfunction()

# Everything a layer sees: its own view and its dependencies', transitively.
function(_zarnsp_layer_closure name stack out_view out_libs)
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
  get_property(view GLOBAL PROPERTY ZARNSP_LAYER_VIEW_${name})
  get_property(libs GLOBAL PROPERTY ZARNSP_LAYER_LIBS_${name})
  get_property(deps GLOBAL PROPERTY ZARNSP_LAYER_DEPENDS_${name})
  foreach(d IN LISTS deps)
    _zarnsp_layer_closure(${d} "${stack}" v l)
    list(APPEND view ${v})
    list(APPEND libs ${l})
  endforeach()
  list(REMOVE_DUPLICATES view)
  list(REMOVE_DUPLICATES libs)
  set(${out_view} "${view}" PARENT_SCOPE)
  set(${out_libs} "${libs}" PARENT_SCOPE)
endfunction()

function(zarnsp_layers_finish)
  get_property(layers GLOBAL PROPERTY ZARNSP_LAYERS)
  foreach(name IN LISTS layers)
    _zarnsp_layer_closure(${name} "" view libs)
    set(root ${PROJECT_BINARY_DIR}/layers/${name})
    file(REMOVE_RECURSE ${root})
    foreach(e IN LISTS view)
      string(REGEX REPLACE "/$" "" path "${e}")
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${path})
        message(FATAL_ERROR "zarnsp layer '${name}': src/${path} does not exist")
      endif()
      if(e MATCHES "/$")
        # A whole folder and single files of the same folder in one view
        # would hide one behind the other.
        foreach(other IN LISTS view)
          if(NOT other STREQUAL e AND other MATCHES "^${path}/")
            message(FATAL_ERROR "zarnsp layer '${name}' sees all of src/${path} and also its file ${other}")
          endif()
        endforeach()
      endif()
      get_filename_component(parent ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
    endforeach()
    target_include_directories(zarnsp_${name} PRIVATE ${root})
    if(libs)
      target_link_libraries(zarnsp_${name} PRIVATE ${libs})
      target_link_libraries(zarnsp PRIVATE ${libs})
    endif()
  endforeach()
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
