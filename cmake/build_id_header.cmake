# cmake -DLIBRARY=FILE -DOBJCOPY=PROGRAM -DOUTPUT=HEADER -DNAME=IDENTIFIER -P build_id_header.cmake
# Writes a C++ header that holds the build ID of the linked file LIBRARY (its
# GNU build ID note) as `inline constexpr std::string_view NAME`.
foreach(var LIBRARY OBJCOPY OUTPUT NAME)
  if(NOT ${var})
    message(FATAL_ERROR "build_id_header.cmake: ${var} is not set")
  endif()
endforeach()

set(note_file ${OUTPUT}.note)
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.note.gnu.build-id ${LIBRARY} ${note_file}
                RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${note_file})
  message(FATAL_ERROR "${LIBRARY}: its build ID note cannot be read")
endif()
file(READ ${note_file} note HEX)
file(REMOVE ${note_file})

# A note: name size, description size and type (4 bytes each, little-endian
# on x86), the name "GNU\0", then the description: the build ID.
function(word_at offset out)
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${note}" ${at} 8 word)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" word "${word}")
  math(EXPR value "0x${word}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
string(LENGTH "${note}" note_length)
if(note_length LESS 32)
  message(FATAL_ERROR "${LIBRARY}: no build ID note (link it with --build-id)")
endif()
word_at(0 name_size)
word_at(4 id_size)
word_at(8 type)
string(SUBSTRING "${note}" 24 8 name)
if(NOT type EQUAL 3 OR NOT name_size EQUAL 4 OR NOT name STREQUAL "474e5500" OR id_size EQUAL 0)
  message(FATAL_ERROR "${LIBRARY}: its .note.gnu.build-id section holds no GNU build ID")
endif()
math(EXPR id_chars "${id_size} * 2")
string(SUBSTRING "${note}" 32 ${id_chars} id)
string(REGEX REPLACE "(..)" "\\\\x\\1" id_text "${id}")

get_filename_component(library_name ${LIBRARY} NAME)
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "// Written at build time from ${library_name}: its build ID.
#pragma once

#include <string_view>

inline constexpr std::string_view ${NAME}{\"${id_text}\", ${id_size}};
" @ONLY)
