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
