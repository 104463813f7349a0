# The XML built-ins' digest is APR-util's MD5.
target_link_libraries(vt_macro PUBLIC PkgConfig::APRUTIL)
