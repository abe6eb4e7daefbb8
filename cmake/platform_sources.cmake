# Platform backends sit beside the POSIX files they stand in for: x_win32.cpp replaces x.cpp
# in a Windows build; elsewhere every *_win32.cpp is left out.
function(ionlog_platform_sources var)
  set(kept)
  foreach(source ${${var}})
    get_filename_component(dir ${source} DIRECTORY)
    get_filename_component(name ${source} NAME_WE)
    if(name MATCHES "_win32$")
      if(WIN32)
        list(APPEND kept ${source})
      endif()
    elseif(WIN32 AND EXISTS ${dir}/${name}_win32.cpp)
      # The POSIX file is replaced.
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
