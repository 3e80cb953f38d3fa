# Run by CPack on its staging tree before the package is made: Debian ships manual pages and
# the changelog compressed with gzip -9n (no name or time stamp inside), whoever installed them.
file(GLOB_RECURSE docs
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*")
foreach(doc ${docs})
  if(IS_SYMLINK ${doc})
    continue()
  endif()
  if(doc MATCHES "/man[1-9]/[^/]+\\.[1-9]$" OR doc MATCHES "/share/doc/[^/]+/changelog\\.Debian$")
    execute_process(COMMAND gzip -9nf ${doc} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${doc} failed")
    endif()
  endif()
endforeach()
