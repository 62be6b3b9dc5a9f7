# Writes the open-source notice of this build: the product line, then one block per component
# it links, with the licence text from the Debian package's copyright file. UTF-8, CR LF.
# Inputs: OUT (the text file), QRC (the resource file naming it).
set(components
  "Qt 5|libqt5core5a" "Qt 5 Widgets|libqt5widgets5" "libcurl|libcurl4" "OpenSSL|libssl3"
  "OpenCV core|libopencv-core406" "OpenCV imgcodecs|libopencv-imgcodecs406"
  "OpenCV imgproc|libopencv-imgproc406" "libqrencode|libqrencode4" "zlib|zlib1g"
  "libpng|libpng16-16" "FreeType|libfreetype6" "JsonCpp|libjsoncpp25" "SQLite|libsqlite3-0"
  "GNU C++ library|libstdc++6")
set(text "VarnekTessaly\nVersion 1.0.0.5 for Linux\n\n")
string(APPEND text "This program uses the open-source components listed below, each under its own licence.\n")
foreach(entry ${components})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  set(copyright "/usr/share/doc/${package}/copyright")
  string(APPEND text "\n================================================================\n")
  string(APPEND text "${name} (Debian package ${package})\n\n")
  if(EXISTS "${copyright}")
    file(READ "${copyright}" licence)
    string(APPEND text "${licence}")
  else()
    string(APPEND text "See https://packages.debian.org/${package}\n")
  endif()
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
get_filename_component(out_name "${OUT}" NAME)
file(WRITE "${QRC}" "<RCC>\n  <qresource prefix=\"/\">\n    <file alias=\"windows notice file2.txt\">${out_name}</file>\n  </qresource>\n</RCC>\n")
