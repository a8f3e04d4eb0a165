/*
 * Builds the factory sound bank as plain data, each row a name plus parameter ids and values. The
 * other builder methods end in set, which appends one pair, and return the row by reference so
 * that calls chain inside buildFactoryPatches. A row lists only what it changes, so altering a
 * default in the parameter table also alters the rows that leave that id out. Level trims are then
 * appended by position, and factoryPatches keeps one finished table for its callers.
 */
#include "processor/FactoryPatches.h"

#include "engine/dsp/ExactCompare.h"
#include "processor/ParameterLayout.h"

// Appends without looking up the id or clamping the value, so the id must be spelt as in the
// parameter table and the value must lie in that parameter's range. An id given twice is kept
// twice, in call order, so pairs laid over in that order end with the later value.
FactoryPatch& FactoryPatch::set (const juce::String& id, float value)
{
    values.push_back ({ id, value });
    // Refers to the row itself. In the table that is a temporary, which lives until its element
    // has been copied into the list.
    return *this;
}

// Writes all three switches, because every section is on by default. solo (organSection) appends
// five pairs: org_on 1, str_on 0, syn_on 0, org_lo 21 and org_hi 108. The other two sections keep
// their default key ranges. A number that is none of the three would switch everything off, while
// the range would still land on the syn_ ids.
FactoryPatch& FactoryPatch::solo (int section)
{
    set ("org_on", section == organSection ? 1.0f : 0.0f);
    set ("str_on", section == stringsSection ? 1.0f : 0.0f);
    set ("syn_on", section == synthSection ? 1.0f : 0.0f);
    // Needed because the defaults give each section only part of the keyboard: 36 to 59 for the
    // organ, 60 to 96 for the others. 21 to 108 spans 108 - 21 + 1 = 88 keys.
    return keyRange (section, 21, 108);
}

// Keys must lie within the declared 0 to 127, with lo at or below hi, as nothing here swaps them.
// Sections are independent: 21 to 59 beside 60 to 108 makes a split, and 21 to 108 for two
// sections makes a layer.
FactoryPatch& FactoryPatch::keyRange (int section, int lo, int hi)
{
    set (makeParamId (section, "lo"), (float) lo);
    return set (makeParamId (section, "hi"), (float) hi);
}

// A character's distance from '0' is the bar's level, so the '6' in "888600008" sets org_bar4 to
// 6. Zeros are written too, and they matter: bars 1 to 3 default to 8, so "008400000" has to pull
// the first two down to 0.
FactoryPatch& FactoryPatch::drawbars (const char* digits)
{
    // The count is tested first, so a tenth character is never read. A shorter string stops at its
    // terminator and leaves the remaining bars at their defaults.
    for (int i = 0; i < 9 && digits[i] != 0; ++i)
        set ("org_bar" + juce::String (i + 1), (float) (digits[i] - '0'));
    return *this;
}

// The numbers are positions, from 0, in the effect list that the slot parameters are declared
// with. All three are written, so a 0 picks the first entry instead of leaving the slot alone:
// slots (organSection, 0, 1, 0) replaces the organ's default 7 in slot 1.
FactoryPatch& FactoryPatch::slots (int section, int slot1, int slot2, int slot3)
{
    set (makeParamId (section, "slot1"), (float) slot1);
    set (makeParamId (section, "slot2"), (float) slot2);
    return set (makeParamId (section, "slot3"), (float) slot3);
}

// Seven neighbouring floats mean that swapped arguments still compile, so check their order when
// editing a row. Filter drive, key tracking, velocity and LFO are left alone; a row that wants
// them adds its own set calls, as Wah Organ does with org_flfodep.
FactoryPatch& FactoryPatch::filter (int section, int fmode, int ftype, float cutoff, float res, float fenv,
                                    float fa, float fd, float fs, float fr)
{
    set (makeParamId (section, "fmode"), (float) fmode);
    set (makeParamId (section, "ftype"), (float) ftype);
    set (makeParamId (section, "cutoff"), cutoff);
    set (makeParamId (section, "res"), res);
    // Runs from -4 to 4 with a default of 2, so a row that wants no envelope amount has to pass 0.
    set (makeParamId (section, "fenv"), fenv);
    set (makeParamId (section, "fa"), fa);
    set (makeParamId (section, "fd"), fd);
    set (makeParamId (section, "fs"), fs);
    return set (makeParamId (section, "fr"), fr);
}

// Has no section argument because only the synth declares these four ids. The times a, d and r run
// from 0.001 to 10, while s is a level from 0 to 1, so a 0 is in range for s alone.
FactoryPatch& FactoryPatch::ampEnvelope (float a, float d, float s, float r)
{
    set ("syn_a", a);
    set ("syn_d", d);
    set ("syn_s", s);
    return set ("syn_r", r);
}

// A 0 has to be written like any other value, because the defaults are not all 0: the synth's echo
// send starts at 0.25, and sends (synthSection, 0, 0.25f) in Poly Brass is what removes it.
FactoryPatch& FactoryPatch::sends (int section, float echo, float reverb)
{
    set (makeParamId (section, "echo"), echo);
    return set (makeParamId (section, "reverb"), reverb);
}

// Row order; a trim of 0 would append nothing.
const std::array<float, 32> factoryPatchTrims {
    3.4f, -4.1f, -9.1f, -1.9f, 10.2f, 9.5f, 8.6f, 0.6f,
    2.5f, 1.4f, 4.5f, 2.5f, -8.1f, -8.0f, -1.6f, -1.9f,
    -0.1f, -4.8f, 3.7f, 13.2f, 10.9f, 1.1f, 1.5f, -12.2f,
    18.4f, 3.0f, 2.5f, -0.9f, -10.0f, -0.7f, -9.8f, 2.6f,
};

// Returns a fresh vector on each call. Rows that split or layer sections skip solo: they rely on
// the sections being on by default, switch off any they don't need and set key ranges themselves,
// as Strings + Brass does with org_on 0. A row's position pairs it with its trim, so inserting,
// removing or moving a row means making the same change in factoryPatchTrims.
std::vector<FactoryPatch> buildFactoryPatches()
{
    // Bank order. Each row is laid over the defaults, never over the row before.
    std::vector<FactoryPatch> rows {
        FactoryPatch ("Jazz Organ")
            .solo (organSection).drawbars ("888000000").set ("org_perc", 1).set ("org_perc3", 1)
            .set ("org_percfast", 1).set ("org_click", 0.5f).set ("org_scanner", 6).slots (organSection, 7, 1, 0)
            .set ("org_drive", 0.15f).sends (organSection, 0, 0.2f),
        FactoryPatch ("Full Organ")
            .solo (organSection).drawbars ("888888888").set ("org_perc", 0).set ("org_scanner", 6)
            .set ("org_click", 0.3f).slots (organSection, 7, 1, 0).set ("org_drive", 0.35f)
            .sends (organSection, 0, 0.25f),
        FactoryPatch ("Rock Organ")
            .solo (organSection).drawbars ("888600008").set ("org_perc", 0).set ("org_scanner", 3)
            .set ("org_click", 0.6f).slots (organSection, 8, 1, 0).set ("org_amptype", 1).set ("org_ampgain", 0.55f)
            .set ("org_ampcab", 1).set ("org_ampmid", 0.6f).sends (organSection, 0, 0.15f),
        FactoryPatch ("Gospel Organ")
            .solo (organSection).drawbars ("888800000").set ("org_perc", 0).set ("org_scanner", 6)
            .set ("org_leak", 0.3f).slots (organSection, 7, 1, 0).set ("org_drive", 0.3f)
            .sends (organSection, 0, 0.3f),
        FactoryPatch ("Ballad Organ")
            .solo (organSection).drawbars ("008400000").set ("org_perc", 0).set ("org_scanner", 2)
            .set ("org_click", 0.1f).slots (organSection, 0, 1, 0).sends (organSection, 0.1f, 0.45f)
            .set ("mst_revsize", 0.7f),
        FactoryPatch ("Reggae Bubble")
            .solo (organSection).drawbars ("008800000").set ("org_perc", 1).set ("org_perc3", 0)
            .set ("org_percfast", 1).set ("org_click", 0.75f).set ("org_scanner", 0).slots (organSection, 0, 5, 0)
            .set ("org_chmix", 0.25f).sends (organSection, 0, 0.15f),
        FactoryPatch ("Theatre Tibia")
            .solo (organSection).drawbars ("808808008").set ("org_perc", 0).set ("org_scanner", 3)
            .slots (organSection, 0, 6, 0).set ("org_trrate", 0.45f).set ("org_trdep", 0.35f)
            .sends (organSection, 0, 0.5f).set ("mst_revsize", 0.75f),
        FactoryPatch ("Wah Organ")
            .solo (organSection).drawbars ("868600000").set ("org_perc", 1).set ("org_perc3", 1)
            .filter (organSection, 1, 0, 900, 0.55f, 0, 0.005f, 0.4f, 1, 0.3f).set ("org_flfodep", 0.6f)
            .set ("org_flfosync", 1).set ("org_flfodiv", 5).set ("org_flfoshape", 1).slots (organSection, 8, 1, 0)
            .set ("org_amptype", 0).set ("org_ampgain", 0.4f).sends (organSection, 0, 0.2f),
        FactoryPatch ("String Machine")
            .solo (stringsSection).set ("str_f8", 1).set ("str_f4", 0.75f).set ("str_voicing", 0)
            .slots (stringsSection, 0, 2, 0).set ("str_ensdep", 0.8f).set ("str_cresc", 0.2f)
            .set ("str_release", 1.2f).sends (stringsSection, 0, 0.35f),
        FactoryPatch ("Cello Section")
            .solo (stringsSection).set ("str_f16", 1).set ("str_f8", 0.7f).set ("str_f4", 0).set ("str_voicing", 2)
            .slots (stringsSection, 0, 2, 0).set ("str_ensdep", 0.6f).set ("str_cresc", 0.35f)
            .set ("str_release", 1.5f).sends (stringsSection, 0, 0.4f),
        FactoryPatch ("Disco Strings")
            .solo (stringsSection).set ("str_f8", 1).set ("str_f4", 1).set ("str_voicing", 0).set ("str_free", 1)
            .set ("str_detune", 10).set ("str_cresc", 0.05f).set ("str_release", 0.5f).slots (stringsSection, 4, 2, 0)
            .set ("str_phbyp", 0).set ("str_phrate", 0.35f).sends (stringsSection, 0.2f, 0.3f),
        FactoryPatch ("Phased Strings")
            .solo (stringsSection).set ("str_f16", 0.4f).set ("str_f8", 1).set ("str_f4", 0.6f).set ("str_voicing", 3)
            .slots (stringsSection, 4, 2, 0).set ("str_phbyp", 0).set ("str_phrate", 0.15f).set ("str_phdep", 0.85f)
            .set ("str_phfb", 0.55f).set ("str_cresc", 0.4f).set ("str_release", 2).sends (stringsSection, 0, 0.45f),
        FactoryPatch ("Choir Aah")
            .solo (stringsSection).set ("str_f16", 0.5f).set ("str_f8", 1).set ("str_f4", 0.3f).set ("str_voicing", 4)
            .set ("str_vowel", 0.05f).set ("str_formant", 0.33f).set ("str_breath", 0.2f).set ("str_cresc", 0.5f)
            .set ("str_release", 2).slots (stringsSection, 0, 2, 3).set ("str_vxmix", 0.7f)
            .sends (stringsSection, 0, 0.55f).set ("mst_revsize", 0.75f),
        FactoryPatch ("Choir Ooh")
            .solo (stringsSection).set ("str_f8", 1).set ("str_f4", 0.5f).set ("str_voicing", 4)
            .set ("str_vowel", 0.8f).set ("str_formant", 0.58f).set ("str_breath", 0.15f).set ("str_cresc", 0.6f)
            .set ("str_release", 2.5f).slots (stringsSection, 0, 2, 3).set ("str_vxmix", 0.75f)
            .set ("str_vxdrift", 0.7f).sends (stringsSection, 0, 0.6f).set ("mst_revsize", 0.8f),
        FactoryPatch ("Brass Machine")
            .solo (stringsSection).set ("str_f16", 0.5f).set ("str_f8", 1).set ("str_f4", 0.4f).set ("str_voicing", 3)
            .set ("str_cresc", 0.03f).set ("str_release", 0.3f)
            .filter (stringsSection, 1, 0, 350, 0.25f, 3.5f, 0.12f, 0.7f, 0.45f, 0.3f).slots (stringsSection, 0, 5, 0)
            .sends (stringsSection, 0, 0.25f),
        FactoryPatch ("Sweeping Strings")
            .solo (stringsSection).set ("str_f16", 0.3f).set ("str_f8", 1).set ("str_f4", 0.7f)
            .filter (stringsSection, 1, 1, 900, 0.35f, 0, 0.005f, 0.4f, 1, 0.5f).set ("str_flfodep", 0.8f)
            .set ("str_flfosync", 1).set ("str_flfodiv", 1).set ("str_flfoshape", 1).slots (stringsSection, 0, 2, 0)
            .set ("str_cresc", 0.3f).set ("str_release", 1.5f).sends (stringsSection, 0.15f, 0.4f),
        FactoryPatch ("Poly Brass")
            .solo (synthSection).set ("syn_w1", 1).set ("syn_w2", 0).set ("syn_fine", -8).set ("syn_m1", 0.8f)
            .set ("syn_m2", 0.7f).filter (synthSection, 2, 0, 600, 0.15f, 3, 0.08f, 0.5f, 0.5f, 0.3f)
            .ampEnvelope (0.03f, 0.4f, 0.9f, 0.3f).slots (synthSection, 5, 0, 0).sends (synthSection, 0, 0.25f),
        FactoryPatch ("Sync Lead")
            .solo (synthSection).set ("syn_m1", 0.25f).set ("syn_m2", 1).set ("syn_w2", 0).set ("syn_sync", 1)
            .set ("syn_sweep", 24).set ("syn_swd", 0.35f).set ("syn_glide", 0.05f).set ("syn_lfopitch", 0.15f)
            .filter (synthSection, 2, 0, 4000, 0.2f, 0.5f, 0.005f, 0.4f, 0.8f, 0.2f)
            .ampEnvelope (0.002f, 0.3f, 0.9f, 0.2f).slots (synthSection, 7, 0, 0).set ("syn_drive", 0.2f)
            .sends (synthSection, 0.3f, 0.2f),
        FactoryPatch ("Soft Pad")
            .solo (synthSection).set ("syn_w1", 3).set ("syn_width", 0.5f).set ("syn_move", 0.7f).set ("syn_w2", 2)
            .set ("syn_oct2", 1).set ("syn_m2", 0.4f).set ("syn_sub", 0)
            .filter (synthSection, 2, 0, 1500, 0.1f, 1, 1.2f, 2, 0.7f, 2).ampEnvelope (0.8f, 1, 1, 2)
            .slots (synthSection, 5, 2, 0).sends (synthSection, 0.1f, 0.55f).set ("mst_revsize", 0.7f),
        FactoryPatch ("Glass Bells")
            .solo (synthSection).set ("syn_w1", 55).set ("syn_width", 0.15f).set ("syn_m2", 0).set ("syn_sub", 0)
            .filter (synthSection, 2, 0, 6000, 0.1f, 0, 0.005f, 0.4f, 1, 0.3f).ampEnvelope (0.002f, 1.5f, 0, 1.2f)
            .slots (synthSection, 5, 0, 0).sends (synthSection, 0.3f, 0.5f),
        FactoryPatch ("Digital Keys")
            .solo (synthSection).set ("syn_w1", 61).set ("syn_width", 0.1f).set ("syn_w2", 5).set ("syn_pd", 0.6f)
            .set ("syn_m2", 0.5f).set ("syn_sub", 0)
            .filter (synthSection, 2, 0, 3000, 0.15f, 1.5f, 0.002f, 0.4f, 0.2f, 0.3f)
            .ampEnvelope (0.002f, 0.9f, 0.3f, 0.4f).slots (synthSection, 5, 0, 0).sends (synthSection, 0.15f, 0.3f),
        FactoryPatch ("PD Bass")
            .solo (synthSection).set ("syn_m1", 0.3f).set ("syn_w2", 10).set ("syn_pd", 0.5f).set ("syn_oct2", -1)
            .set ("syn_m2", 1).set ("syn_sub", 0.5f)
            .filter (synthSection, 2, 0, 900, 0.3f, 2.5f, 0.002f, 0.25f, 0.2f, 0.15f)
            .ampEnvelope (0.002f, 0.5f, 0.6f, 0.15f).slots (synthSection, 0, 0, 0).set ("syn_spread", 0)
            .sends (synthSection, 0, 0.05f),
        FactoryPatch ("Reso Sweep Pad")
            .solo (synthSection).set ("syn_w2", 11).set ("syn_pd", 0.6f).set ("syn_m1", 0.5f).set ("syn_m2", 0.8f)
            .filter (synthSection, 2, 0, 1200, 0.5f, 0.5f, 0.5f, 1, 0.8f, 1).set ("syn_flforate", 0.15f)
            .set ("syn_flfodep", 0.5f).ampEnvelope (0.5f, 1, 1, 1.5f).slots (synthSection, 5, 2, 0)
            .sends (synthSection, 0.1f, 0.5f),
        FactoryPatch ("Vox Synth")
            .solo (synthSection).set ("syn_w1", 1).set ("syn_width", 0.4f).set ("syn_m2", 0.3f)
            .filter (synthSection, 2, 5, 700, 0.3f, 0, 0.005f, 0.4f, 1, 0.3f).set ("syn_flforate", 0.3f)
            .set ("syn_flfodep", 0.4f).ampEnvelope (0.2f, 1, 1, 0.8f).slots (synthSection, 0, 3, 0)
            .sends (synthSection, 0, 0.45f),
        FactoryPatch ("Funky Clav Synth")
            .solo (synthSection).set ("syn_w1", 7).set ("syn_m1", 1).set ("syn_m2", 0.4f).set ("syn_w2", 1)
            .set ("syn_sub", 0.25f).filter (synthSection, 2, 0, 900, 0.45f, 3, 0.001f, 0.2f, 0.15f, 0.1f)
            .ampEnvelope (0.001f, 0.45f, 0.1f, 0.12f).slots (synthSection, 4, 0, 0).set ("syn_phrate", 0.4f)
            .sends (synthSection, 0, 0.15f),
        FactoryPatch ("Sync Sweep Brass")
            .solo (synthSection).set ("syn_sync", 1).set ("syn_m1", 0.6f).set ("syn_m2", 0.8f).set ("syn_sweep", 12)
            .set ("syn_swa", 0.05f).set ("syn_swd", 0.6f)
            .filter (synthSection, 2, 0, 800, 0.15f, 2.5f, 0.05f, 0.6f, 0.5f, 0.3f)
            .ampEnvelope (0.05f, 0.5f, 0.8f, 0.3f).slots (synthSection, 5, 0, 0).sends (synthSection, 0.1f, 0.3f),
        FactoryPatch ("Split Organ / Strings")
            .drawbars ("888400000").set ("org_perc", 1).set ("org_scanner", 6).set ("syn_on", 0)
            .keyRange (organSection, 21, 59).keyRange (stringsSection, 60, 108).set ("str_f4", 0.6f)
            .sends (stringsSection, 0, 0.4f),
        FactoryPatch ("Strings + Brass")
            .set ("org_on", 0).keyRange (stringsSection, 21, 108).keyRange (synthSection, 21, 108)
            .set ("str_f16", 0.4f).set ("str_cresc", 0.25f).set ("syn_level", 0.55f)
            .filter (synthSection, 2, 0, 700, 0.15f, 2.5f, 0.06f, 0.5f, 0.5f, 0.3f)
            .ampEnvelope (0.04f, 0.4f, 0.9f, 0.4f).sends (stringsSection, 0, 0.4f).sends (synthSection, 0, 0.3f),
        FactoryPatch ("Organ + Choir")
            .drawbars ("008800000").set ("org_perc", 0).set ("syn_on", 0).keyRange (organSection, 21, 108)
            .keyRange (stringsSection, 21, 108).set ("org_level", 0.55f).set ("str_voicing", 4)
            .set ("str_vowel", 0.1f).set ("str_breath", 0.15f).set ("str_cresc", 0.5f).slots (stringsSection, 0, 2, 3)
            .sends (stringsSection, 0, 0.55f).sends (organSection, 0, 0.35f),
        FactoryPatch ("Ensemble Stack")
            .drawbars ("008400000").keyRange (organSection, 21, 108).keyRange (stringsSection, 21, 108)
            .keyRange (synthSection, 21, 108).set ("org_level", 0.45f).set ("org_perc", 0).set ("str_level", 0.6f)
            .set ("syn_level", 0.45f).set ("syn_w1", 3).set ("syn_width", 0.5f).ampEnvelope (0.5f, 1, 1, 1.5f)
            .filter (synthSection, 2, 0, 1800, 0.1f, 0.5f, 0.6f, 1, 0.8f, 1.5f).sends (stringsSection, 0, 0.45f)
            .sends (synthSection, 0.1f, 0.45f),
        FactoryPatch ("Bass + Choir Split")
            .set ("org_on", 0).keyRange (synthSection, 21, 47).keyRange (stringsSection, 48, 108).set ("syn_m1", 0.3f)
            .set ("syn_w2", 10).set ("syn_pd", 0.5f).set ("syn_oct2", -1).set ("syn_m2", 1).set ("syn_sub", 0.5f)
            .filter (synthSection, 2, 0, 900, 0.3f, 2.5f, 0.002f, 0.25f, 0.2f, 0.15f)
            .ampEnvelope (0.002f, 0.5f, 0.6f, 0.15f).slots (synthSection, 0, 0, 0).set ("str_voicing", 4)
            .set ("str_vowel", 0.05f).set ("str_cresc", 0.4f).slots (stringsSection, 0, 2, 3)
            .sends (stringsSection, 0, 0.5f),
        FactoryPatch ("Strings Thru Rotary")
            .solo (stringsSection).set ("str_f16", 0.3f).set ("str_f8", 1).set ("str_f4", 0.6f)
            .slots (stringsSection, 2, 1, 0).set ("str_rotdrv", 0.15f).sends (stringsSection, 0, 0.3f),
    };

    // Row 0, Jazz Organ, gets 3.4 and the last row, Strings Thru Rotary, gets 2.6, each appended
    // after the row's own pairs. The loop stops at the shorter table, so a row past the last trim
    // would get none and stay at mst_patch's default of 0. That default is also why a trim of
    // exactly 0 can be left out.
    for (size_t i = 0; i < rows.size() && i < factoryPatchTrims.size(); ++i)
        if (! isExactlyZero (factoryPatchTrims[i]))
            rows[i].set ("mst_patch", factoryPatchTrims[i]);

    return rows;
}

// The table lasts until the program ends, so callers may keep references to its rows and never own
// them.
const std::vector<FactoryPatch>& factoryPatches()
{
    // Built on the first call, which pays for the allocations. C++ makes other threads that arrive
    // meanwhile wait until the table is complete.
    static const std::vector<FactoryPatch> table = buildFactoryPatches();
    return table;
}
