# Installation and the Debian package (included on Unix only).
# The program finds msgfile.txt beside its real path (/proc/self/exe resolves links), so
# the program and its reply file share <prefix>/lib/relmark and <prefix>/bin/relmark is
# only a link. A plain `cmake --install` puts the sample reply file there itself; the
# Debian package instead ships it as the conffile /etc/relmark/msgfile.txt, with a link
# to it in the program's directory, since operators edit it.
install(TARGETS relmark RUNTIME DESTINATION lib/relmark COMPONENT program)
# The toolchain's version notes (.comment) are of no use in an installed program.
if(CMAKE_OBJCOPY)
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/relmark/relmark\" COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT program)
endif()
install(CODE [[
  set(relmark_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  message(STATUS "Installing: ${relmark_bin}/relmark -> ../lib/relmark/relmark")
  file(MAKE_DIRECTORY "${relmark_bin}")
  file(CREATE_LINK ../lib/relmark/relmark "${relmark_bin}/relmark" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${relmark_bin}/relmark")
]] COMPONENT program)
# The services start the program through the link in the prefix's bin: relmark.service
# binds the port itself, relmark.socket binds it for relmark-activated.service.
foreach(unit relmark.service relmark-activated.service relmark.socket)
  install(CODE "
    set(relmark_units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    message(STATUS \"Installing: \${relmark_units}/${unit}\")
    file(READ \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/${unit}\" relmark_unit)
    string(REPLACE \"ExecStart=/usr/bin/relmark\" \"ExecStart=\${CMAKE_INSTALL_PREFIX}/bin/relmark\"
           relmark_unit \"\${relmark_unit}\")
    file(WRITE \"\${relmark_units}/${unit}\" \"\${relmark_unit}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${relmark_units}/${unit}\")
  " COMPONENT program)
endforeach()
find_program(RELMARK_GZIP gzip)
if(RELMARK_GZIP)
  # Compressed as Debian wants its manual pages; man reads either form.
  install(CODE "
    set(relmark_man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man8\")
    message(STATUS \"Installing: \${relmark_man}/relmark.8.gz\")
    file(MAKE_DIRECTORY \"\${relmark_man}\")
    execute_process(COMMAND \"${RELMARK_GZIP}\" -9 -n -c \"${RELMARK_MANUAL_PAGE}\"
                    OUTPUT_FILE \"\${relmark_man}/relmark.8.gz\" COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${relmark_man}/relmark.8.gz\")
  " COMPONENT program)
else()
  install(FILES ${RELMARK_MANUAL_PAGE} DESTINATION share/man/man8 COMPONENT program)
endif()
install(FILES msgfile.txt DESTINATION lib/relmark COMPONENT sample)
# Only in the Debian package: the conffile with its link, and the package's documents.
install(FILES msgfile.txt DESTINATION /etc/relmark COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE [[
  set(relmark_lib "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/relmark")
  message(STATUS "Installing: ${relmark_lib}/msgfile.txt -> /etc/relmark/msgfile.txt")
  file(MAKE_DIRECTORY "${relmark_lib}")
  file(CREATE_LINK /etc/relmark/msgfile.txt "${relmark_lib}/msgfile.txt" SYMBOLIC)
]] COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/copyright DESTINATION share/doc/relmark COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME relmark
        COMPONENT debian EXCLUDE_FROM_ALL)
if(RELMARK_GZIP)
  install(CODE "
    set(relmark_doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/relmark\")
    file(MAKE_DIRECTORY \"\${relmark_doc}\")
    execute_process(COMMAND \"${RELMARK_GZIP}\" -9 -n -c \"${RELMARK_CHANGELOG}\"
                    OUTPUT_FILE \"\${relmark_doc}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relmark)
set(CPACK_PACKAGE_VERSION ${RELMARK_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fixed-answer TCP responder with a text-mode screen")
set(CPACK_PACKAGE_DESCRIPTION "Relmark listens on one TCP port, on IPv4 and IPv6 alike, and answers every
client with the first line it sent, followed by five lines from
/etc/relmark/msgfile.txt, and then closes the connection. Its everyday use is
an ident (RFC 1413) responder on port 113 that always gives the same answer.

In a terminal it shows an 80 x 25 screen with a log of the connections;
under systemd it writes the log to the journal: relmark.service binds the
port itself, or relmark.socket holds it and starts the program, without any
privilege, on the first connection. Neither is enabled on installation.")
set(RELMARK_MAINTAINER "Relmark maintainers <maintainers@relmark.example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${RELMARK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RELMARK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # relmark_<version>_<architecture>.deb
# /etc is outside the prefix: install into the staging tree through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)  # debugging symbols stay in the build tree
find_program(RELMARK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RELMARK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
# A SHA-256 checksum beside the package (<package>.sha256), for users to compare.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
