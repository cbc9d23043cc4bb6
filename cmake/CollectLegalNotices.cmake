# Writes the C++ source of the legal-notice tree compiled into tessaline.
#
#   cmake -DPROGRAM=<linked program> -DPRODUCT_LICENSE=<LICENSE.txt>
#         -DOUTPUT=<file.cc> -P CollectLegalNotices.cmake
#
# The shared libraries PROGRAM loads (ldd) are mapped to their Debian
# packages (dpkg -S), and each package's copyright file becomes one notice:
#   legal-notices/LICENSE.txt              the product's own notice
#   legal-notices/libstdc++/LICENSE        the C++ runtime
#   legal-notices/vendor/<host>[/<owner>]/<name>/LICENSE
# where host, owner and name come from the package's upstream source URL.
# Texts that are byte for byte the same are stored once.
cmake_minimum_required(VERSION 3.25)

foreach(variable PROGRAM PRODUCT_LICENSE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CollectLegalNotices: ${variable} is not set")
  endif()
endforeach()

# --- The shared libraries the program loads.
execute_process(COMMAND ldd "${PROGRAM}"
  OUTPUT_VARIABLE ldd_output RESULT_VARIABLE ldd_status)
if(NOT ldd_status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${ldd_status}")
endif()
string(REPLACE "\n" ";" ldd_lines "${ldd_output}")
set(libraries)
foreach(line IN LISTS ldd_lines)
  if(line MATCHES "=> not found")
    message(FATAL_ERROR "${PROGRAM} links a missing library: ${line}")
  elseif(line MATCHES "=> (/[^ ]+) \\(")
    list(APPEND libraries "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]*(/[^ ]+) \\(")
    list(APPEND libraries "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT libraries)
  message(FATAL_ERROR "ldd names no shared library for ${PROGRAM}")
endif()

# --- The package of each library. Merged /usr means dpkg may know a file
# under /lib or under /usr/lib, and by its link name or its real name.
function(path_variants path out)
  file(REAL_PATH "${path}" real)
  set(variants "${path}" "${real}")
  foreach(candidate "${path}" "${real}")
    if(candidate MATCHES "^/usr(/.*)$")
      list(APPEND variants "${CMAKE_MATCH_1}")
    else()
      list(APPEND variants "/usr${candidate}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES variants)
  set(${out} "${variants}" PARENT_SCOPE)
endfunction()

set(queries)
foreach(library IN LISTS libraries)
  path_variants("${library}" variants)
  list(APPEND queries ${variants})
endforeach()
execute_process(COMMAND dpkg -S ${queries}
  OUTPUT_VARIABLE dpkg_output ERROR_QUIET)
string(REPLACE "\n" ";" dpkg_lines "${dpkg_output}")

set(packages)
set(runtime_package "")
foreach(library IN LISTS libraries)
  path_variants("${library}" variants)
  set(package "")
  foreach(line IN LISTS dpkg_lines)
    if(line MATCHES "^([^ :,]+)(:[^ :,]+)?: (/.*)$")
      if(CMAKE_MATCH_3 IN_LIST variants)
        set(package "${CMAKE_MATCH_1}")
        break()
      endif()
    endif()
  endforeach()
  if(package STREQUAL "")
    message(FATAL_ERROR "No Debian package owns ${library}; its legal "
                        "notice cannot be collected")
  endif()
  get_filename_component(library_name "${library}" NAME)
  if(library_name MATCHES "^libstdc\\+\\+\\.so")
    set(runtime_package "${package}")
  else()
    list(APPEND packages "${package}")
  endif()
endforeach()
if(runtime_package STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} does not load libstdc++")
endif()
list(REMOVE_DUPLICATES packages)
list(REMOVE_ITEM packages "${runtime_package}")

function(copyright_file package out)
  set(path "/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${package} has no ${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The upstream source URL: the Source field of a machine-readable
# copyright file, else the package's Homepage.
function(source_path package out)
  copyright_file("${package}" copyright)
  file(READ "${copyright}" text)
  set(url "")
  if(text MATCHES "^Format:[^\n]*\n" AND text MATCHES "\nSource:[ \t]*(https?://[^ \t\n]+)")
    set(url "${CMAKE_MATCH_1}")
  endif()
  execute_process(
    COMMAND dpkg-query -W -f=\${source:Package}\n\${Homepage}\n "${package}"
    OUTPUT_VARIABLE fields RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-query ${package} failed")
  endif()
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 source_package)
  list(LENGTH fields field_count)
  if(url STREQUAL "" AND field_count GREATER 1)
    list(GET fields 1 url)
  endif()
  if(NOT url MATCHES "^https?://([^/]+)(/.*)?$")
    message(FATAL_ERROR "${package} names no upstream URL")
  endif()
  set(host "${CMAKE_MATCH_1}")
  string(TOLOWER "${host}" host)
  string(REGEX REPLACE "\\.git$" "" url_path "${CMAKE_MATCH_2}")
  string(REGEX MATCHALL "[^/]+" elements "${url_path}")
  list(LENGTH elements element_count)
  # A forge path names owner and project; any other names neither, and
  # the Debian source package stands for the project.
  if(element_count EQUAL 2)
    list(GET elements 0 owner)
    list(GET elements 1 name)
    set(${out} "${host}/${owner}/${name}" PARENT_SCOPE)
  else()
    set(${out} "${host}/${source_package}" PARENT_SCOPE)
  endif()
endfunction()

# --- The tree: (path, file) pairs.
copyright_file("${runtime_package}" runtime_copyright)
set(entry_paths "LICENSE.txt" "libstdc++/LICENSE")
set(entry_files "${PRODUCT_LICENSE}" "${runtime_copyright}")
foreach(package IN LISTS packages)
  source_path("${package}" vendor_path)
  copyright_file("${package}" copyright)
  set(path "vendor/${vendor_path}/LICENSE")
  list(FIND entry_paths "${path}" known)
  if(NOT known EQUAL -1)
    # Another package of the same upstream: keep one notice when the
    # texts agree, else file this one under the package's own name.
    list(GET entry_files ${known} known_file)
    file(SHA256 "${known_file}" known_hash)
    file(SHA256 "${copyright}" hash)
    if(known_hash STREQUAL hash)
      continue()
    endif()
    set(path "vendor/${vendor_path}-${package}/LICENSE")
  endif()
  list(APPEND entry_paths "${path}")
  list(APPEND entry_files "${copyright}")
endforeach()

# --- The source: each distinct text once, as a string of \x escapes.
set(texts "")
set(table "")
set(hashes)
list(LENGTH entry_paths entry_count)
math(EXPR last "${entry_count} - 1")
foreach(index RANGE ${last})
  list(GET entry_paths ${index} path)
  list(GET entry_files ${index} source)
  file(SHA256 "${source}" hash)
  list(FIND hashes "${hash}" text_index)
  if(text_index EQUAL -1)
    list(LENGTH hashes text_index)
    list(APPEND hashes "${hash}")
    file(READ "${source}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    # 32 bytes to a line of source.
    string(REPEAT "\\\\x.." 32 line_pattern)
    string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped
           "${escaped}")
    string(APPEND texts
           "// ${path}\nconstexpr char kText${text_index}[] =\n    \"${escaped}\";\n\n")
  endif()
  string(APPEND table
         "    {\"legal-notices/${path}\", {kText${text_index}, sizeof kText${text_index} - 1}},\n")
endforeach()

set(content "// Generated by cmake/CollectLegalNotices.cmake from the copyright files of
// the Debian packages whose libraries the program links. Do not edit.
#include \"application/core/legal_notices.h\"

namespace tessaline::core {
namespace {

${texts}constexpr EmbeddedFile kFiles[] = {
${table}};

}  // namespace

std::span<const EmbeddedFile> CompiledLegalNoticeFiles() { return kFiles; }

}  // namespace tessaline::core
")
# Rewriting an unchanged file would only cost a rebuild.
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
