# Compiler warnings and instrumentation, applied to every target of the project.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wformat=2)
if(TOVARI_WERROR)
  add_compile_options(-Werror)
endif()

if(TOVARI_SANITIZE)
  if(TOVARI_SANITIZE MATCHES "thread" AND TOVARI_SANITIZE MATCHES "address")
    message(FATAL_ERROR "TOVARI_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${TOVARI_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TOVARI_SANITIZE})
endif()

# Sanitizer settings for the system libraries we cannot instrument. Linked directly into every
# program, test and probe (the programs run under the tests too); only sanitizer builds read them.
add_library(tovari_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp")

if(TOVARI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVARI_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Instrument everything for coverage; only fuzz targets link the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# GLib-based headers (libsecret, GStreamer) use `signals` as an identifier: Qt code in this
# project spells Q_SIGNALS, Q_SLOTS and Q_EMIT instead.
add_compile_definitions(QT_NO_KEYWORDS)
