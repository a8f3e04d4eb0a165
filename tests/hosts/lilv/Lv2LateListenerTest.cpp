// The LV2 plug-in in a plain LV2 host (lilv) that decides block by block what it connects and
// what it reads: a host that runs trial blocks before it listens (Ardour runs one at set-up, to
// read the latency, and never reads its event output) still hears every parameter's value.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t blockSize = 256;
constexpr double sampleRate = 48000.0;

// The plug-in maps URIs on more than one thread.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        return it->second;
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri)
                                 { return static_cast<UridMap*> (self)->map (uri); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
};

struct ExpectedParameter
{
    std::string id;
    float value = 0.0f;   // real units, as the host should hear it after loading
    float span = 1.0f;
};

// parameters.tsv: index, ID, name, kind, start, end, interval, skew, default (real, normalised),
// value after construction (real, normalised), probe (real, normalised).
std::vector<ExpectedParameter> readExpectedParameters()
{
    std::ifstream table (TESK_HOSTS_DATA_DIR "/parameters.tsv");
    std::vector<ExpectedParameter> result;
    for (std::string line; std::getline (table, line);)
    {
        std::vector<std::string> cells;
        std::stringstream row (line);
        for (std::string cell; std::getline (row, cell, '\t');)
            cells.push_back (cell);
        if (cells.size() < 12)
            continue;
        result.push_back ({ cells[1], std::stof (cells[10]), std::stof (cells[5]) - std::stof (cells[4]) });
    }
    return result;
}

// One instance of the built bundle, run block by block with the ports this host chooses.
class PlainHost
{
public:
    PlainHost()
    {
        world.reset (lilv_world_new());
        const std::string bundleUri = "file://" TESK_HOSTS_LV2_BUNDLE "/";
        LilvNode* bundle = lilv_new_uri (world.get(), bundleUri.c_str());
        lilv_world_load_bundle (world.get(), bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world.get(), "urn:mervane:tesk");
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;

        maxBlock = (int32_t) blockSize;
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                      sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        const LV2_Feature boundedBlocks { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedBlocks, nullptr };
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        input.atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) };
        input.body = { 0, 0 };
        connect ("in", &input);
        connect ("out", output.data());
        connect ("latency", &latency);
        connect ("freeWheeling", &freeWheeling);
        connect ("enabled", &enabled);
        lilv_instance_activate (instance);
    }

    ~PlainHost()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }

    // Runs one block; with `listening` the audio outputs are connected and what the plug-in
    // sent on its event output is read, otherwise the audio goes nowhere and the events are
    // thrown away, as in a trial run.
    void runBlock (bool listening)
    {
        connect ("audio_out_1", listening ? audio[0].data() : nullptr);
        connect ("audio_out_2", listening ? audio[1].data() : nullptr);

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        sequence->atom = { (uint32_t) (output.size() * sizeof (output[0]) - sizeof (LV2_Atom)), 0 };
        lilv_instance_run (instance, blockSize);

        if (listening)
            readValues (*sequence);
    }

    LV2_URID urid (const std::string& uri) { return urids.map (uri.c_str()); }

    std::map<LV2_URID, float> heard;   // the last value heard for each property

private:
    void connect (const char* symbol, void* data)
    {
        LilvNode* name = lilv_new_string (world.get(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, name);
        lilv_node_free (name);
        if (port != nullptr)
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
    }

    void readValues (const LV2_Atom_Sequence& sequence)
    {
        const LV2_URID object = urids.map (LV2_ATOM__Object);
        const LV2_URID set = urids.map (LV2_PATCH__Set);
        const LV2_URID property = urids.map (LV2_PATCH__property);
        const LV2_URID value = urids.map (LV2_PATCH__value);
        const LV2_URID uridType = urids.map (LV2_ATOM__URID);
        const LV2_URID floatType = urids.map (LV2_ATOM__Float);

        LV2_ATOM_SEQUENCE_FOREACH (&sequence, event)
        {
            if (event->body.type != object)
                continue;
            const auto* body = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (body->body.otype != set)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get (body, property, &key, value, &number, 0);
            if (key != nullptr && key->type == uridType && number != nullptr && number->type == floatType)
                heard[reinterpret_cast<const LV2_Atom_URID*> (key)->body]
                    = reinterpret_cast<const LV2_Atom_Float*> (number)->body;
        }
    }

    struct WorldFree { void operator() (LilvWorld* w) const { lilv_world_free (w); } };
    std::unique_ptr<LilvWorld, WorldFree> world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {};
    LV2_Feature optionsFeature {};
    LV2_Atom_Sequence input {};
    std::vector<uint64_t> output = std::vector<uint64_t> (64 * 1024 / sizeof (uint64_t));   // aligned
    std::array<std::array<float, blockSize>, 2> audio {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace

TEST (Lv2LateListener, EveryValueReachesAHostThatListensOnlyAfterTrialRuns)
{
    const auto expected = readExpectedParameters();
    ASSERT_EQ (expected.size(), 236u) << "no parameter table in " TESK_HOSTS_DATA_DIR;

    struct Case
    {
        const char* what;
        int trialBlocks;
    };
    const Case cases[] {
        { "listening from the first block", 0 },
        { "one trial block first (Ardour's latency run)", 1 },
        { "two trial blocks, a while apart", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlainHost host;
        ASSERT_TRUE (host.loaded()) << "cannot instantiate " TESK_HOSTS_LV2_BUNDLE;

        for (int i = 0; i < c.trialBlocks; ++i)
        {
            host.runBlock (false);
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
        }

        // Blocks as a host's audio thread runs them, until every value has been heard or 3 s
        // have gone by.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (host.heard.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        {
            host.runBlock (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        int missing = 0, wrong = 0;
        for (const auto& parameter : expected)
        {
            const auto it = host.heard.find (host.urid ("urn:mervane:tesk:" + parameter.id));
            if (it == host.heard.end())
            {
                ++missing;
                continue;
            }
            if (std::abs (it->second - parameter.value) > 1.0e-5f * std::max (1.0f, parameter.span))
            {
                ++wrong;
                ADD_FAILURE() << parameter.id << " heard as " << it->second << ", is " << parameter.value;
            }
        }
        EXPECT_EQ (missing, 0) << "values never heard, of " << expected.size();
        EXPECT_EQ (wrong, 0);
    }
}
