# One warnings profile for every target of ours.
option(TESSAVO_WERROR "Treat compiler warnings as errors (CI builds with it)" OFF)

function(tessavo_warnings target)
  if(MSVC)
    # The user-interface text is Chinese: read and write sources as UTF-8.
    target_compile_options(${target} PRIVATE /W4 /utf-8 $<$<BOOL:${TESSAVO_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>
                                             $<$<BOOL:${TESSAVO_WERROR}>:-Werror>)
  endif()
endfunction()
