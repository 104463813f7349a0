# Charts are drawn off screen by Mesa's OSMesa, with GLU for the projection
# and FTGL for the extruded letters (fonts found through fontconfig).
# libOSMesa carries its own gl* entry points; it is named first so that it
# stands before the vendor-neutral libGL/libOpenGL that GLU and FTGL pull in:
# otherwise their gl* calls bind to a library with no current context and
# draw nothing, without any error.
target_link_libraries(vt_reports PUBLIC PkgConfig::OSMESA PkgConfig::CHARTGL)
# Keep libOSMesa in the executables' needed list even where no call names it
# directly, and ahead of the rest.
target_link_options(vt_reports INTERFACE "LINKER:--push-state,--no-as-needed" "-lOSMesa" "LINKER:--pop-state")
