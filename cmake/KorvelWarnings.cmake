# Warnings are errors on our own code only; third-party headers come in as system includes.
# Two g++ 12 warnings are off because they fire on correct code: -Wrestrict inside libstdc++'s
# string concatenation (GCC bug 105329) and -Wmaybe-uninitialized on engaged std::optional
# values at -O2 (GCC bug 80635). The sanitizer build still catches real uninitialised reads.
# -Wsubobject-linkage is meant for headers, but in a unity build every source file is an
# included one, so each test fixture in an anonymous namespace would trip it.
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-maybe-uninitialized -Wno-subobject-linkage>)
endfunction()
