# The XML built-ins' digest is APR-util's MD5.
find_package(PkgConfig REQUIRED)
pkg_check_modules(APRUTIL REQUIRED IMPORTED_TARGET apr-util-1)
target_link_libraries(vt_macro PUBLIC PkgConfig::APRUTIL)
