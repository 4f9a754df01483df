# Precompiled headers. Parsing the standard library, nlohmann/json,
# GoogleTest and gtkmm again in every translation unit was most of a unit's
# front-end time. Each set of headers below is compiled once, by the target
# that owns it; every other target of the same kind reuses that one file
# (REUSE_FROM), so a build compiles three headers, not one per target.
#
# GCC takes a precompiled header only when the unit's code-generation flags
# (optimisation, debug information, sanitizers) match the ones it was built
# with, and when no macro it uses is defined differently. CMake passes
# -Winvalid-pch, so with ORVANO_WERROR a target whose flags differ fails its
# build instead of silently parsing everything again: such a target precompiles
# its own header (orvano_precompile_headers) instead of reusing one.
#
# ORVANO_PCH=OFF builds without them, which also shows a unit that compiles
# only because a precompiled header brought in what it forgot to include.

option(ORVANO_PCH "Precompile the heavy third-party headers" ON)

# The standard headers most units include, and nlohmann/json (the wire format,
# the stored files): the set of every library and program.
set(ORVANO_PCH_CORE
  <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
# The test programs: the same, and GoogleTest with GoogleMock.
set(ORVANO_PCH_TESTS ${ORVANO_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
# The window: the same, and gtkmm with libadwaita.
set(ORVANO_PCH_WINDOW ${ORVANO_PCH_CORE} <gtkmm.h> <adwaita.h>)

# orvano_precompile_headers(TARGET SET): TARGET compiles the header set SET
# (CORE, TESTS or WINDOW) for itself and for the targets that reuse it.
function(orvano_precompile_headers target set)
  if(ORVANO_PCH)
    target_precompile_headers(${target} PRIVATE ${ORVANO_PCH_${set}})
  endif()
endfunction()

# orvano_reuse_precompiled_headers(TARGET FROM): TARGET uses FROM's header.
# Every macro defined when FROM's header was built must be defined alike in
# TARGET (GCC refuses it otherwise); TARGET may define more.
function(orvano_reuse_precompiled_headers target from)
  if(ORVANO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

if(ORVANO_PCH)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # ccache caches a unit that uses a precompiled header only when it can
    # see which one ("sloppiness = pch_defines,time_macros" is also needed in
    # its configuration); without ccache the option changes nothing.
    add_compile_options(-fpch-preprocess)
  endif()
  # The libraries' and programs' header, built by a target of its own with
  # no definitions at all: OrvanoCore's private ones (date's) would otherwise
  # be required of every target that reuses it.
  add_library(OrvanoPrecompiled OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
  target_link_libraries(OrvanoPrecompiled PRIVATE nlohmann_json::nlohmann_json)
  orvano_precompile_headers(OrvanoPrecompiled CORE)
endif()
