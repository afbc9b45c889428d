# Code built for an instruction set beyond the x86-64 baseline.
#
# vuro_isa_source(TARGET <target> FILE <source> FEATURES <feature>...)
#   adds <source> to <target>, compiled with -m<feature> for every feature listed (GCC's names:
#   avx2, fma, ...) and with nothing else changed. It writes isa/<name>.h, <name> being the
#   source's name without extension, into the build tree, on <target>'s include path:
#     VURO_ISA_<NAME>           defined when the file is built,
#     vuro_isa_<name>_runs()    true when this processor has every one of the features,
#   and the code that calls into the file must decide with that function, so that the check
#   and the build flags cannot disagree. Every such file is registered for the ISA test
#   (tests/lib/isa), which disassembles its object and fails on an instruction of an extension
#   the features do not include, or on a weak symbol the object defines (a template or inline
#   function built for the wider set that the linker could pick for every caller).
#
# vuro_isa_source(TARGET <target> FILE <source> VARIANT <name> FEATURES <feature>...)
#   builds <source> a second time, as <name>, for the features, with VURO_ISA_VARIANT defined in
#   that build only; the first build stays as it is. For a file that holds its own baseline and
#   the code to pick between the two builds.
#
# On other processors nothing is built and the header defines nothing.
set(VURO_ISA_HEADERS ${CMAKE_BINARY_DIR}/isa-include)
set_property(GLOBAL PROPERTY VURO_ISA_SOURCES "")

function(vuro_isa_source)
  cmake_parse_arguments(ISA "" "TARGET;FILE;VARIANT" "FEATURES" ${ARGN})
  get_filename_component(name ${ISA_FILE} NAME_WE)
  set(source ${ISA_FILE})
  if(ISA_VARIANT)
    set(name ${ISA_VARIANT})
    get_filename_component(original ${ISA_FILE} ABSOLUTE)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/isa-variants/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT
         "// Written by vuro_isa_source() (cmake/isa.cmake): ${ISA_FILE} built as ${name}.\n#define VURO_ISA_VARIANT 1\n#include \"${original}\"\n")
  endif()
  string(TOUPPER ${name} upper)
  set(header ${VURO_ISA_HEADERS}/isa/${name}.h)
  set(text "// Written by vuro_isa_source() (cmake/isa.cmake) for ${name}.\n#pragma once\n")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    set(flags "")
    set(checks "")
    foreach(feature ${ISA_FEATURES})
      list(APPEND flags -m${feature})
      list(APPEND checks "__builtin_cpu_supports(\"${feature}\")")
    endforeach()
    list(JOIN checks " &&\n         " condition)
    list(JOIN ISA_FEATURES " " featureText)
    string(APPEND text "\n// Built with: ${featureText}.\n#define VURO_ISA_${upper} 1\n\n"
           "static inline bool vuro_isa_${name}_runs(void) {\n  return ${condition};\n}\n")
    target_sources(${ISA_TARGET} PRIVATE ${source})
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${flags}")
    list(JOIN ISA_FEATURES "," features)
    # The object's place in the target's build folder, as the generators name it.
    set(object ${ISA_FILE})
    if(ISA_VARIANT)
      set(object isa-variants/${name}.cpp)
    endif()
    set_property(GLOBAL APPEND PROPERTY VURO_ISA_SOURCES
                 "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${ISA_TARGET}.dir/${object}.o|${features}")
  endif()
  file(CONFIGURE OUTPUT ${header} CONTENT "${text}" @ONLY)
  target_include_directories(${ISA_TARGET} PUBLIC ${VURO_ISA_HEADERS})
endfunction()
