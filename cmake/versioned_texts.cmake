# The manual page and the Debian changelog as the package ships them: with the build's
# version (RELMARK_VERSION, as the package's own), in place of the one the sources give
# on the page's .TH line and in the changelog's latest entry. Made in the build tree when
# the build is configured, which it is again whenever HEAD moves; a file whose text is
# the same is left as it is. Sets RELMARK_MANUAL_PAGE and RELMARK_CHANGELOG to them.

function(relmark_versioned_text source destination pattern replacement)
  file(READ ${source} text)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${source}: no version found where the build puts its own")
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
  if(EXISTS ${destination})
    file(READ ${destination} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${destination} "${text}")
endfunction()

set(RELMARK_MANUAL_PAGE ${PROJECT_BINARY_DIR}/packaging/relmark.8)
set(RELMARK_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
relmark_versioned_text(${PROJECT_SOURCE_DIR}/packaging/relmark.8 ${RELMARK_MANUAL_PAGE}
  "^(\\.TH RELMARK 8 [^ ]+ \"relmark )[^\"]*\"" "\\1${RELMARK_VERSION}\"")
relmark_versioned_text(${PROJECT_SOURCE_DIR}/packaging/changelog ${RELMARK_CHANGELOG}
  "^relmark \\([^)]*\\)" "relmark (${RELMARK_VERSION})")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/relmark.8 ${PROJECT_SOURCE_DIR}/packaging/changelog)
