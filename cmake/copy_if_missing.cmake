# Copies FROM to TO unless TO exists: an edited copy is never overwritten.
#   cmake -DFROM=... -DTO=... -P copy_if_missing.cmake
if(NOT EXISTS "${TO}")
  file(COPY_FILE "${FROM}" "${TO}")
endif()
