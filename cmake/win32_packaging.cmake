# The release ZIP of RELMRKW.EXE: `cmake --build build-win32 --target package` gives
# build-win32/relmark-<version>-win64.zip, a folder with RELMRKW.EXE (stripped: no
# debugging information, and with it no path of the build tree), msgfile.txt and
# README.TXT. The texts get CR LF, as Notepad before Windows 10 needs them.
install(TARGETS relmark RUNTIME DESTINATION . COMPONENT program)
foreach(text msgfile.txt packaging/win32/README.TXT)
  get_filename_component(name ${text} NAME)
  install(CODE "
    set(relmark_text \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\")
    message(STATUS \"Installing: \${relmark_text}\")
    file(READ \"${PROJECT_SOURCE_DIR}/${text}\" relmark_content)
    string(REPLACE \"\\r\\n\" \"\\n\" relmark_content \"\${relmark_content}\")
    string(REPLACE \"\\n\" \"\\r\\n\" relmark_content \"\${relmark_content}\")
    file(WRITE \"\${relmark_text}\" \"\${relmark_content}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${relmark_text}\")
  " COMPONENT program)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME relmark)
set(CPACK_PACKAGE_VERSION ${RELMARK_VERSION})
set(CPACK_PACKAGE_FILE_NAME relmark-${RELMARK_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
# A SHA-256 checksum beside the package (<package>.sha256), for users to compare.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
