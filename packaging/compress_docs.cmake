# Run by CPack in the staging tree before the package is built: compresses the manual
# page and adds a compressed changelog, as Debian packages carry them.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path ${staged})
  if(path MATCHES "/share/man/man1/[^/]+\\.1$")
    execute_process(COMMAND gzip -9nf "${path}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(IS_DIRECTORY "${path}" AND path MATCHES "/share/doc/quintrel$")
    string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(WRITE "${path}/changelog"
         "quintrel (${CPACK_PACKAGE_VERSION}) unstable; urgency=low\n\n"
         "  * Release ${CPACK_PACKAGE_VERSION}.\n\n -- ${CPACK_PACKAGE_CONTACT}  ${when}\n")
    execute_process(COMMAND gzip -9nf "${path}/changelog" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
