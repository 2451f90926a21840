set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON) # TRY is a statement expression.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

# Line tables are enough for backtraces; full debug information doubles the build.
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -D_FORTIFY_SOURCE=2")

# address,undefined or thread: what the sanitizer presets build with, the bundled SQLCipher included. Fortifying would
# check the buffers first and hide the sanitizer's report; frame pointers give it whole stacks cheaply.
set(TAVIK_SANITIZE "" CACHE STRING "The sanitizers to build with, as -fsanitize= takes them")
if(TAVIK_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
  add_compile_options(-fsanitize=${TAVIK_SANITIZE} -fno-omit-frame-pointer)
  if(TAVIK_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the test like a memory fault, instead of a line in its output. WebKit, built without
    # type information, releases its shared pointers through our copy of the standard library's inline code, where the
    # check of dynamic types can only fail; and beside ASan, gcc's UBSan takes no suppressions.
    add_compile_options(-fno-sanitize-recover=undefined -fno-sanitize=vptr)
  endif()
  if(TAVIK_SANITIZE MATCHES "thread")
    # Boost.Asio fences its handlers besides locking its queues; the sanitizer follows the locks and warns of the fences.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${TAVIK_SANITIZE})
endif()
# How many times longer a sanitizer build's tests may take: the tests' time-outs and their limits on waiting for the
# program grow by it (tests/CMakeLists.txt, tests/support/patience.h).
set(TAVIK_TEST_SLOWNESS 1 CACHE STRING "The factor, a whole number, by which this build's tests wait longer")

# The fuzz preset (clang): coverage for libFuzzer in all our code, so that the fuzzers find their way through it.
option(TAVIK_FUZZ "Build the fuzzers" OFF)
if(TAVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

add_compile_options(-pthread -fstack-protector-strong -ffunction-sections -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(-pthread LINKER:--as-needed,--gc-sections,-z,relro,-z,now)

set(TAVIK_WARNINGS -Wall -Wextra -Werror -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wno-missing-field-initializers # Designated initialisers leave defaults out on purpose.
  # g++ 12 reports these inside std::string and std::optional, in correct code.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overread>)

find_program(CCACHE ccache)
if(CCACHE)
  # Relative paths let several checkouts share one cache; the sloppiness is what precompiled headers need.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()
