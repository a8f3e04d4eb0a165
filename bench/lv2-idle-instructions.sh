#!/usr/bin/env bash
# What one idle block costs in instructions, the LV2 wrapper's run included: each bundle given is
# loaded in a bare LV2 host (lilv, 48 kHz, 64-sample blocks, no notes), run past its start, and
# then a number of blocks are counted under callgrind. Prints instructions per block.
#
#   bash bench/lv2-idle-instructions.sh [warm-up blocks] [counted blocks] name=/path/to/LV2-folder ...
#
# Each LV2 folder holds a Tesk.lv2 bundle (build/release/targets/Tesk_artefacts/Release/LV2).
set -euo pipefail

warm="${1:-1500}"
counted="${2:-1000}"
shift 2 || true
[ "$#" -gt 0 ] || set -- "this=$(cd "$(dirname "$0")/.." && pwd)/build/release/targets/Tesk_artefacts/Release/LV2"

work="$(mktemp -d /tmp/tesk-lv2-instructions.XXXXXX)"
trap 'rm -rf "$work"' EXIT

cat >"$work/driver.cpp" <<'SOURCE'
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <valgrind/callgrind.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

static std::mutex mapLock;
static std::map<std::string, LV2_URID> ids;

static LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    const std::lock_guard<std::mutex> lock (mapLock);
    return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
}

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const uint32_t blockSize = 64;
    LilvWorld* world = lilv_world_new();
    const std::string bundleUri = std::string ("file://") + argv[1] + "/";
    LilvNode* bundle = lilv_new_uri (world, bundleUri.c_str());
    lilv_world_load_bundle (world, bundle);
    LilvNode* uri = lilv_new_uri (world, "urn:mervane:tesk");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
        return 1;

    LV2_URID_Map map { nullptr, mapUri };
    int32_t maxBlock = (int32_t) blockSize;
    LV2_Options_Option options[] = { { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                                       mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
                      bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &optionsFeature, &bounded, nullptr };
    LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
    if (instance == nullptr)
        return 1;

    LV2_Atom_Sequence input {};
    input.atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), mapUri (nullptr, LV2_ATOM__Sequence) };
    std::vector<uint64_t> output (8192);
    std::array<std::array<float, blockSize>, 2> audio {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    auto connect = [&] (const char* symbol, void* data)
    {
        LilvNode* name = lilv_new_string (world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, name);
        lilv_node_free (name);
        if (port != nullptr)
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
    };
    connect ("in", &input);
    connect ("out", output.data());
    connect ("latency", &latency);
    connect ("freeWheeling", &freeWheeling);
    connect ("enabled", &enabled);
    connect ("audio_out_1", audio[0].data());
    connect ("audio_out_2", audio[1].data());
    lilv_instance_activate (instance);

    auto run = [&]
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        sequence->atom = { (uint32_t) (output.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), 0 };
        lilv_instance_run (instance, blockSize);
    };
    const int warm = std::atoi (argv[2]), counted = std::atoi (argv[3]);
    for (int i = 0; i < warm; ++i)
        run();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < counted; ++i)
        run();
    CALLGRIND_TOGGLE_COLLECT;

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    lilv_node_free (uri);
    lilv_node_free (bundle);
    lilv_world_free (world);
    return 0;
}
SOURCE
g++ -O2 -std=c++17 "$work/driver.cpp" $(pkg-config --cflags --libs lilv-0) -o "$work/driver"

printf '%-8s %14s\n' build "instr/block"
for entry in "$@"; do
  name="${entry%%=*}"
  folder="${entry#*=}"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$name.out" \
    "$work/driver" "$folder/Tesk.lv2" "$warm" "$counted" >"$work/$name.log" 2>&1
  total="$(awk '/Collected :/ { print $NF }' "$work/$name.log")"
  printf '%-8s %14.0f\n' "$name" "$(echo "$total / $counted" | bc -l)"
done
