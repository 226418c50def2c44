# lumacast_include_root(NAME OUT): makes the include root of library NAME for the calling folder
# and sets OUT to it.
# lumacast_library(NAME [DEPS lib...])
# One static library from every .c/.cpp file below the calling folder. Headers are included by
# their path below src/ ("base/rill_log.h"), but a library sees only its own folder and the
# folders of the libraries it links: its include root is a directory of its own in the build tree
# holding one link, src/<folder> -> the folder. An include of a floor above (or beside) that the
# library does not link therefore fails to compile.
function(lumacast_include_root name out)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

function(lumacast_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  lumacast_include_root(${name} root)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${root}")
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${root}")
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# lumacast_unit_test(NAME [LIBS lib...] [SOURCES file...])
# One GoogleTest executable from the given sources (default: every .cpp file below the calling
# folder), its tests registered with CTest under the label "unit".
function(lumacast_unit_test name)
  cmake_parse_arguments(A "" "" "LIBS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/unit")
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

# add_subdirectory for every direct sub-folder (recursively one level at a time) that has a
# CMakeLists.txt, so that new test folders need no edit of a shared file.
function(lumacast_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# lumacast_build_settings(TARGETS target... TEMPLATE file)
# Writes the template of the calling folder ("x.h.in", @VAR@ replaced) to
# ${PROJECT_BINARY_DIR}/generated/<first target>/<folder>/x.h, <folder> being the calling folder
# below src/, and adds that generated root to the private include path of the given targets: they
# include it as "<folder>/x.h", and nothing that merely links them sees it.
function(lumacast_build_settings)
  cmake_parse_arguments(A "" "TEMPLATE" "TARGETS" ${ARGN})
  list(GET A_TARGETS 0 first)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(header "${A_TEMPLATE}" NAME_WLE)
  set(root "${PROJECT_BINARY_DIR}/generated/${first}")
  configure_file("${A_TEMPLATE}" "${root}/${folder}/${header}" @ONLY)
  foreach(target ${A_TARGETS})
    target_include_directories(${target} PRIVATE "${root}")
  endforeach()
endfunction()
