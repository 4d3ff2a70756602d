# One warnings profile for every target of ours.
function(tessavo_warnings target)
  if(MSVC)
    # The user-interface text is Chinese: read and write sources as UTF-8.
    target_compile_options(${target} PRIVATE /W4 /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  endif()
endfunction()
