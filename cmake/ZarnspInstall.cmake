# `cmake --install BUILD [--prefix DIR]`: zarnsp as a Unix tool under any
# prefix. The host and the studio in bin, the library and the toolkit
# module (which the host loads from beside the library) in the library
# folder, the library's headers under include/zarnsp with a pkg-config file,
# the Python module in the prefix's own site-packages, the manual page
# zarnsp(1) and the bash and zsh completion, both made by the host from its
# command table and catalogue as it is built. Programs find the library
# through a run path relative to themselves, so the prefix can move.
# The LV2 bundle keeps install rules of its own (lv2/).
include(GNUInstallDirs)

# $ORIGIN-relative run path from an installed folder to the library folder.
function(zarnsp_install_rpath target from_dir)
  file(RELATIVE_PATH _rel "/p/${from_dir}" "/p/${CMAKE_INSTALL_LIBDIR}")
  set(_path "$ORIGIN")
  if(_rel)
    set(_path "$ORIGIN/${_rel}")
  endif()
  if(CMAKE_INSTALL_RPATH)
    # A sanitizer build's runtime directory stays on the path.
    list(APPEND _path ${CMAKE_INSTALL_RPATH})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_path}")
endfunction()

install(TARGETS zarnsp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarnsp
        FILES_MATCHING PATTERN "*.h")

zarnsp_install_rpath(zarnsp_cli ${CMAKE_INSTALL_BINDIR})
install(TARGETS zarnsp_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zarnsp_studio)
  zarnsp_install_rpath(zarnsp_studio ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zarnsp_studio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET zarnsp_toolkit)
  zarnsp_install_rpath(zarnsp_toolkit ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS zarnsp_toolkit LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# pkg-config: `c++ $(pkg-config --cflags --libs zarnsp)` builds against it.
# Relocatable: the prefix is found from where the file lies.
file(RELATIVE_PATH ZARNSP_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
set(ZARNSP_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(ZARNSP_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zarnsp.pc.in ${PROJECT_BINARY_DIR}/zarnsp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarnsp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page and the completion, made by the host just built.
set(_made ${PROJECT_BINARY_DIR}/share)
add_custom_command(
  OUTPUT ${_made}/zarnsp.1 ${_made}/zarnsp.bash ${_made}/_zarnsp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_made}
  COMMAND $<TARGET_FILE:zarnsp_cli> --man > ${_made}/zarnsp.1
  COMMAND $<TARGET_FILE:zarnsp_cli> completion bash > ${_made}/zarnsp.bash
  COMMAND $<TARGET_FILE:zarnsp_cli> completion zsh > ${_made}/_zarnsp
  DEPENDS zarnsp_cli
  COMMENT "zarnsp(1) and the shells' completion from the command table and the catalogue"
  VERBATIM)
add_custom_target(zarnsp_manual ALL DEPENDS ${_made}/zarnsp.1 ${_made}/zarnsp.bash ${_made}/_zarnsp)
install(FILES ${_made}/zarnsp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_made}/zarnsp.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zarnsp)
install(FILES ${_made}/_zarnsp DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

# The Python module in the prefix's site-packages, as Python's posix_prefix
# scheme names it for that prefix (lib/python3.X/site-packages), so that
# PYTHONPATH=PREFIX/lib/python3.X/site-packages finds it.
# (ZARNSP_PYTHON_SITE is read from the module's interpreter in python/.)
if(TARGET zarnsp_python AND ZARNSP_PYTHON_SITE)
  zarnsp_install_rpath(zarnsp_python ${ZARNSP_PYTHON_SITE})
  install(TARGETS zarnsp_python LIBRARY DESTINATION ${ZARNSP_PYTHON_SITE})
endif()
