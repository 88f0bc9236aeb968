# The version of every build: the project's version followed by a build number that grows
# with every commit, RELMARK_VERSION (1.0.0.228) and RELMARK_VERSION_BUILD (228). The
# number is the count of commits up to HEAD, taken at configure time; the build configures
# itself again whenever HEAD moves. Sources outside git (a copy without .git) are numbered
# by the day instead: the days since 2000-01-01 (SOURCE_DATE_EPOCH when set, otherwise
# today), so that such builds still grow. Each part must fit the 16 bits of a Windows
# version resource's fields.

set(RELMARK_VERSION_BUILD "")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only a repository whose top is this source tree counts: sources copied into another
  # repository would be numbered by its commits.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE relmark_git_result
                  OUTPUT_VARIABLE relmark_git_paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" relmark_git_paths "${relmark_git_paths}")
  list(LENGTH relmark_git_paths relmark_git_path_count)
  if(relmark_git_result EQUAL 0 AND relmark_git_path_count EQUAL 2)
    list(GET relmark_git_paths 0 relmark_git_top)
    list(GET relmark_git_paths 1 relmark_git_dir)
    file(REAL_PATH "${relmark_git_top}" relmark_git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" relmark_source_real)
    if(relmark_git_top STREQUAL relmark_source_real)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      RESULT_VARIABLE relmark_git_result OUTPUT_VARIABLE relmark_commits
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(relmark_git_result EQUAL 0 AND relmark_commits MATCHES "^[0-9]+$")
        set(RELMARK_VERSION_BUILD ${relmark_commits})
        # HEAD's log grows with every commit, checkout and reset; without one, HEAD itself.
        if(EXISTS ${relmark_git_dir}/logs/HEAD)
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${relmark_git_dir}/logs/HEAD)
        else()
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${relmark_git_dir}/HEAD)
        endif()
      endif()
    endif()
  endif()
endif()
if(RELMARK_VERSION_BUILD STREQUAL "")
  string(TIMESTAMP relmark_now "%s" UTC)
  math(EXPR RELMARK_VERSION_BUILD "(${relmark_now} - 946684800) / 86400")
  message(STATUS "Not a git checkout: build number ${RELMARK_VERSION_BUILD}, the days since 2000-01-01")
endif()
foreach(part PROJECT_VERSION_MAJOR PROJECT_VERSION_MINOR PROJECT_VERSION_PATCH RELMARK_VERSION_BUILD)
  if(${${part}} GREATER 65535)
    message(FATAL_ERROR "${part} is ${${part}}: a Windows version field holds at most 65535")
  endif()
endforeach()
# In the cache, so that the package scripts find the package's name there.
set(RELMARK_VERSION "${PROJECT_VERSION}.${RELMARK_VERSION_BUILD}" CACHE INTERNAL "the version of this build")
set(RELMARK_VERSION_BUILD "${RELMARK_VERSION_BUILD}" CACHE INTERNAL "the build number of this build")
