# Warnings on for every target of ours; errors when ORVAN_WERROR is on (make and CI turn it on).
function(orvan_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ORVAN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Woverloaded-virtual
      $<$<BOOL:${ORVAN_WERROR}>:-Werror>)
  endif()
endfunction()
