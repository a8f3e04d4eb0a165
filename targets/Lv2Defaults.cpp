// Writes every parameter's default as the layout declares it, one "id<TAB>value" line each, for
// the LV2 description: the framework's writer gives the default after a trip through the 0..1
// scale, which is not exact (a level of 0 dB on -30..24 comes back as 1.9e-06).
//   tesk_lv2_defaults <file>

#include "processor/ParameterLayout.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tesk_lv2_defaults <file>\n");
        return 2;
    }
    std::ofstream out (argv[1], std::ios::trunc);
    for (const auto& definition : parameterDefinitions())
    {
        // The shortest text that reads back as the same float, so 0.2f is written "0.2".
        char text[32] = {};
        const auto written = std::to_chars (text, text + sizeof (text) - 1, definition.defaultValue);
        out << definition.id.toStdString() << '\t' << std::string (text, written.ptr) << '\n';
    }
    out.close();
    return out ? 0 : 1;
}
