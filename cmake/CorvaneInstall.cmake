# Installation of Corvane: the shared library, its headers, the command-line
# tool, a CMake package (find_package(corvane CONFIG) gives the target
# corvane::corvane) and a pkg-config file (corvane.pc).
#
# Only the public headers are installed: Corvane.h and every header it
# reaches (scripts/abi-check compares this list with what it includes). They
# keep the layout clients include them by: the registry's headers directly in
# include/corvane, the foundation's below include/corvane/zemlo/... A client
# adds include/corvane to its include path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CORVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/corvane)
set(CORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)

target_include_directories(corvane PUBLIC $<INSTALL_INTERFACE:${CORVANE_INSTALL_INCLUDEDIR}>)

install(TARGETS corvane EXPORT corvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CORVANE_PUBLIC_HEADERS_source
  BucketValueType.h Corvane.h CorvaneVersion.h Digest.h DigestString.h IBucket.h IBucketCase.h
  IBucketManager.h IBucketSubscription.h IBucketValue.h ICorvane.h StatusCodes.h)
set(CORVANE_PUBLIC_HEADERS_zemlo/dovel
  AbsTime.h DLLAlloc.h Exception.h Export.h FixedPoint128.h Guid.h RefCounted.h SmartPtr.h
  StatusChain.h StringBase.h StringFwd.h Vector.h)
set(CORVANE_PUBLIC_HEADERS_zemlo/dovel/osdep
  AnsiToWide.h AtomicInt.h CharacterAttributes.h CriticalSection.h WideToAnsi.h)
foreach(folder source zemlo/dovel zemlo/dovel/osdep)
  set(destination ${CORVANE_INSTALL_INCLUDEDIR}/${folder})
  if(folder STREQUAL "source")
    set(destination ${CORVANE_INSTALL_INCLUDEDIR})
  endif()
  list(TRANSFORM CORVANE_PUBLIC_HEADERS_${folder} PREPEND ${CMAKE_CURRENT_LIST_DIR}/../${folder}/)
  install(FILES ${CORVANE_PUBLIC_HEADERS_${folder}} DESTINATION ${destination})
endforeach()

if(TARGET corvane_tool)
  # The tool links the internal library and needs no shared one.
  install(TARGETS corvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT corvaneTargets NAMESPACE corvane:: DESTINATION ${CORVANE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/corvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfig.cmake
  INSTALL_DESTINATION ${CORVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/corvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/corvaneConfigVersion.cmake
  DESTINATION ${CORVANE_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so the
# package works wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH CORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" CORVANE_PC_TO_PREFIX "${CORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/corvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
