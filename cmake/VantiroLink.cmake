# Declarations, hooks and event types register themselves from static objects
# that nothing references by name: an executable takes every object of the
# framework libraries it is built on so none of them is dropped by the linker.
function(vantiro_link_whole target)
  foreach(_lib IN LISTS ARGN)
    get_target_property(_type ${_lib} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      # One SHELL: group per archive: CMake drops repeated link options, so
      # separate --whole-archive options would survive only for the first one.
      target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive $<TARGET_FILE:${_lib}> -Wl,--no-whole-archive")
      get_target_property(_imported ${_lib} IMPORTED)
      if(NOT _imported)
        add_dependencies(${target} ${_lib})
      endif()
    endif()
  endforeach()
endfunction()

# How an application on the framework is linked, in the tree and through the
# package (vantiro_application): vt_htmledit and everything under it, every
# framework library whole, and the libraries named after it (vt_shell) as
# ordinary static libraries, so that only what the application calls is
# taken from them. prefix is "Vantiro::" for the package's targets, "" for
# the tree's own.
function(vantiro_link_application target prefix)
  set(_extra "")
  foreach(_lib IN LISTS ARGN)
    list(APPEND _extra ${prefix}${_lib})
  endforeach()
  target_link_libraries(${target} PRIVATE ${prefix}vt_htmledit ${_extra})
  vantiro_link_whole(${target} ${prefix}vt_database ${prefix}vt_screens ${prefix}vt_macro ${prefix}vt_grid
                     ${prefix}vt_reports ${prefix}vt_htmledit)
endfunction()
