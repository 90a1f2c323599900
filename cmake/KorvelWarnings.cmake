# Warnings are errors on our own code only; third-party headers come in as system includes.
# -Wrestrict is off: g++ 12 reports false positives inside libstdc++'s string concatenation
# (GCC bug 105329).
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()
