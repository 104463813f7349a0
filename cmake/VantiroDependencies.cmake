# The libraries the framework is built on, found the same way for the tree's
# own build and for an application built on the exported package
# (VantiroConfig.cmake).
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview stc net html adv core base)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# Ed25519 signatures of downloaded versions (checked by the shell, made by vantiro-pack).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Printing: the CUPS spooler and cairo surfaces (PDF, recordings) behind the printer devices.
find_package(Cups REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf)
find_package(BZip2 REQUIRED)
find_package(PNG REQUIRED)
# Picture sizes are read by the libraries the toolkit decodes JPEG and TIFF with;
# GIF pictures are read and decoded by giflib.
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
find_package(Threads REQUIRED)
find_library(FBCLIENT_LIB fbclient REQUIRED)
find_path(FBCLIENT_INCLUDE ibase.h REQUIRED)
# The XML built-ins' digest is APR-util's MD5.
pkg_check_modules(APRUTIL REQUIRED IMPORTED_TARGET apr-util-1)
# Charts are drawn off screen by Mesa's OSMesa, with GLU for the projection
# and FTGL for the extruded letters (fonts found through fontconfig).
pkg_check_modules(OSMESA REQUIRED IMPORTED_TARGET osmesa)
pkg_check_modules(CHARTGL REQUIRED IMPORTED_TARGET glu ftgl fontconfig)

# Texts inside the program are Windows-1252 bytes; sources are UTF-8. Every
# source that includes the framework's headers is compiled so.
set(VANTIRO_CHARSET_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-finput-charset=UTF-8> $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=CP1252>)
set(VANTIRO_DEFINITIONS wxNO_IMPLICIT_WXSTRING_ENCODING)
