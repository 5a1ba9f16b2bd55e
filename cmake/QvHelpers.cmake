# Warnings on in our own code; errors in the project's own build flavours
# (scripts/build.sh turns QV_WERROR on). A plain configure with any build
# type and compiler still builds when a new compiler version warns.
option(QV_WERROR "Treat warnings in the project's own code as errors" OFF)
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC 12 before 12.3 reports overlapping copies inside libstdc++'s
# "text" + std::string when optimising (GCC bug 105329); tests build their
# texts that way throughout.
function(qv_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12.3
     AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# One OBJECT library per SDK folder: every *.cpp below it (recursively).
# Extra arguments are libraries the folder needs (usage requirements
# travel to the SDK's shared library and to whoever links it).
function(qv_sdk_area area)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target sdk_${area})
  if(srcs)
    add_library(${target} OBJECT ${srcs})
  else()
    add_library(${target} INTERFACE)
  endif()
  if(srcs)
    qv_warnings(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC Threads::Threads ${ARGN})
  else()
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE Threads::Threads ${ARGN})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_SDK_AREAS ${target})
endfunction()

# Test executables of one tests/ folder. Files are named
#   <prefix>_<what>_test.cpp            label unit
#   <prefix>_<what>_loopback_test.cpp   label loopback
#   <prefix>_<what>_netns_test.cpp      label netns
# and every test suite is registered in CTest as "<prefix>.<label>.<Suite>".
function(qv_test_folder)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" relname "${rel}")
  set(groups)
  foreach(f ${files})
    get_filename_component(name ${f} NAME_WE)
    string(REGEX MATCH "^[a-z0-9]+" prefix ${name})
    set(label unit)
    if(name MATCHES "_loopback_test$")
      set(label loopback)
    elseif(name MATCHES "_netns_test$")
      set(label netns)
    endif()
    set(key "${prefix}__${label}")
    list(APPEND groups ${key})
    list(APPEND srcs_${key} ${f})
  endforeach()
  if(groups)
    list(REMOVE_DUPLICATES groups)
  endif()
  foreach(key ${groups})
    string(REPLACE "__" ";" parts ${key})
    list(GET parts 0 prefix)
    list(GET parts 1 label)
    set(exe test_${relname}_${prefix}_${label})
    add_executable(${exe} ${srcs_${key}})
    qv_warnings(${exe})
    qv_test_warnings(${exe})
    target_link_libraries(${exe} PRIVATE qv_testsupport ${T_LIBS})
    # It loads only the libraries its code calls into, not all that the
    # support libraries could use.
    target_link_options(${exe} PRIVATE LINKER:--as-needed)
    qv_test_suites(${exe} ${prefix} ${label})
  endforeach()
endfunction()

# Registers one CTest test per test suite of a test program. Starting and
# ending a sanitised process costs more than most tests, so a suite's
# tests share one process; suites still run side by side, and each suite
# starts from a fresh process.
set(QV_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvTestSuites.cmake)
function(qv_test_suites exe prefix label)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${exe}>" -D "PREFIX=${prefix}"
            -D "LABEL=${label}" -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D TIMEOUT=900
            -D "OUT=${out}" -P ${QV_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${out}
    VERBATIM)
  # A change to the listing script relinks, and so lists again.
  set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS ${QV_TEST_SUITES_SCRIPT})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake")
  file(WRITE ${include_file}
    "if(EXISTS [==[${out}]==])\n"
    "  include([==[${out}]==])\n"
    "else()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Adds the objects of `lib` to every executable defined in `dir` and the folders below.
function(qv_add_objects_to_executables lib dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${t} PRIVATE $<TARGET_OBJECTS:${lib}>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    qv_add_objects_to_executables(${lib} ${d})
  endforeach()
endfunction()
