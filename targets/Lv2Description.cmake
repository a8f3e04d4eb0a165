# Mends the LV2 description the framework's helper writes into the bundle (dsp.ttl), run as
#   cmake -D ttl=<bundle>/dsp.ttl -D defaults=<table> -P Lv2Description.cmake
# after every link of the LV2 target. The helper writes
#   - each default after a trip through the parameter's 0..1 scale, which is not exact (the
#     patch level's 0 dB on -30..24 comes back as 1.90735e-06): each becomes the default the
#     layout declares, from the table tesk_lv2_defaults writes ("id<TAB>value" lines);
#   - whole-number bounds, defaults and named values as integer literals, where LV2 gives these
#     properties float values: they are written as floats ("1.0");
#   - an empty author homepage and e-mail as the relative IRI "<>", which resolves to the
#     description file itself: they are left out.
# Running it again on a mended file changes nothing.

if(NOT DEFINED ttl OR NOT EXISTS "${ttl}")
    message(FATAL_ERROR "Lv2Description.cmake: no description at '${ttl}'")
endif()
if(NOT DEFINED defaults OR NOT EXISTS "${defaults}")
    message(FATAL_ERROR "Lv2Description.cmake: no table of defaults at '${defaults}'")
endif()

file(STRINGS "${defaults}" rows)
foreach(row IN LISTS rows)
    if(row MATCHES "^([A-Za-z0-9_]+)\t([-+0-9.eE]+)$")
        set("exact_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
endforeach()

file(READ "${ttl}" original)
set(text "${original}")

# Lists below are built on ';', which the Turtle text is full of: park it first.
set(semicolon "@SEMICOLON@")
string(REPLACE ";" "${semicolon}" text "${text}")

# The empty author links.
string(REGEX REPLACE "\n[ \t]*foaf:homepage <>[ \t]*${semicolon}" "" text "${text}")
string(REGEX REPLACE "\n[ \t]*foaf:mbox <>[ \t]*${semicolon}" "" text "${text}")

# Defaults, parameter by parameter (blocks are separated by an empty line).
string(REPLACE "\n\n" ";" blocks "${text}")
set(mended "")
set(missing "")
foreach(block IN LISTS blocks)
    set(id "")
    if(block MATCHES "^plug:([A-Za-z0-9_]+)\n[ \t]*a lv2:Parameter")
        set(id "${CMAKE_MATCH_1}")
    endif()
    if(NOT id STREQUAL "" AND block MATCHES "lv2:default ")
        if(DEFINED "exact_${id}")
            string(REGEX REPLACE "lv2:default [^ \t\n]+" "lv2:default ${exact_${id}}" block "${block}")
        else()
            list(APPEND missing "${id}")
        endif()
    endif()
    list(APPEND mended "${block}")
endforeach()
string(REPLACE ";" "\n\n" text "${mended}")
if(missing)
    message(FATAL_ERROR "Lv2Description.cmake: no declared default for ${missing}")
endif()

# Whole-number bounds, defaults and named values as floats.
string(REGEX REPLACE "(lv2:(default|minimum|maximum) -?[0-9]+)([ \t\n])" "\\1.0\\3" text "${text}")
string(REGEX REPLACE "(rdf:value -?[0-9]+)([ \t\n])" "\\1.0\\2" text "${text}")

string(REPLACE "${semicolon}" ";" text "${text}")

if(NOT text STREQUAL original)
    file(WRITE "${ttl}" "${text}")
endif()
