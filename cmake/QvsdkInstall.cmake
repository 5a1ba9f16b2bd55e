# `cmake --install` puts the SDK in place for host programs: libqvsdk, the
# interface header with the headers it includes, a CMake package
# (find_package(qvsdk) -> qvsdk::qvsdk) and a pkg-config file (qvsdk).
include(GNUInstallDirs)

set(QVSDK_VERSION 1.0)
set(QVSDK_INCLUDE_SUBDIR qvsdk)

# What the interface header includes, in the source tree's layout.
set(QVSDK_SUPPORT_HEADERS
  sdk/device/device.h
  sdk/device/tree_sort.h
  sdk/interface/account_records.h
  sdk/interface/sdk_result_codes.h
  sdk/interface/xml_doc.h
  sdk/media/bitmap_header.h
  sdk/protocol/frame_data.h
  sdk/runtime/bio.h
  sdk/runtime/bio_base.h
  sdk/runtime/mem.h
  sdk/runtime/mem_text.h
  sdk/service/account_records.h
  sdk/service/xml.h
  sdk/utility/device_search_records.h)

# A sanitizer build's library needs its sanitizer runtime in the host too.
set(QVSDK_LINK_OPTIONS "")
if(QV_SANITIZE)
  set(QVSDK_LINK_OPTIONS "-fsanitize=address,undefined")
elseif(QV_TSAN)
  set(QVSDK_LINK_OPTIONS "-fsanitize=thread")
endif()

install(TARGETS qvsdk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sdk/interface/qvsdk.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QVSDK_INCLUDE_SUBDIR})
foreach(h ${QVSDK_SUPPORT_HEADERS})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${h}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QVSDK_INCLUDE_SUBDIR}/${dir})
endforeach()

# Both files find the prefix from where they were installed, so the
# package can be installed under any prefix and moved.
file(RELATIVE_PATH QVSDK_CONFIG_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/cmake/qvsdk /prefix)
file(RELATIVE_PATH QVSDK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QVSDK_CONFIG_TO_PREFIX "${QVSDK_CONFIG_TO_PREFIX}")
string(REGEX REPLACE "/$" "" QVSDK_PC_TO_PREFIX "${QVSDK_PC_TO_PREFIX}")
set(qvsdk_gen ${CMAKE_BINARY_DIR}/qvsdk-package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvsdkConfig.cmake.in
  ${qvsdk_gen}/qvsdkConfig.cmake @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvsdk.pc.in ${qvsdk_gen}/qvsdk.pc @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${qvsdk_gen}/qvsdkConfigVersion.cmake
  VERSION ${QVSDK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${qvsdk_gen}/qvsdkConfig.cmake ${qvsdk_gen}/qvsdkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qvsdk)
install(FILES ${qvsdk_gen}/qvsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
