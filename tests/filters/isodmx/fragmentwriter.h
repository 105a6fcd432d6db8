// Hand-made movie fragments for the tests: a movie box whose tracks have empty
// tables and a 'trex' each, then 'moof' > 'traf' > 'tfhd', 'trun' as stated.
#pragma once
#include "fixtures.h"

struct FragSample {
    uint32_t duration = 0, size = 0, flags = 0, cto = 0;
};
struct TrunSpec {
    uint32_t flags = 0;  // trun flags
    int32_t dataOffset = 0;
    uint32_t firstFlags = 0;
    uint32_t count = 0;  // sample count written when samples is empty
    std::vector<FragSample> samples;
};
struct Tfhd {
    uint32_t id = 1, flags = 0;
    uint64_t base = 0;
    uint32_t sdi = 1, duration = 0, size = 0, defaultFlags = 0;
};

inline void WriteTfhd(BoxWriter& w, const Tfhd& t) {
    w.beginFull("tfhd", 0, t.flags).u32(t.id);
    if (t.flags & 0x1) w.u64(t.base);
    if (t.flags & 0x2) w.u32(t.sdi);
    if (t.flags & 0x8) w.u32(t.duration);
    if (t.flags & 0x10) w.u32(t.size);
    if (t.flags & 0x20) w.u32(t.defaultFlags);
    w.end();
}

inline void WriteTrun(BoxWriter& w, const TrunSpec& r) {
    w.beginFull("trun", 0, r.flags).u32(r.samples.empty() ? r.count : (uint32_t)r.samples.size());
    if (r.flags & 0x1) w.u32((uint32_t)r.dataOffset);
    if (r.flags & 0x4) w.u32(r.firstFlags);
    for (const FragSample& s : r.samples) {
        if (r.flags & 0x100) w.u32(s.duration);
        if (r.flags & 0x200) w.u32(s.size);
        if (r.flags & 0x400) w.u32(s.flags);
        if (r.flags & 0x800) w.u32(s.cto);
    }
    w.end();
}

inline void WriteTraf(BoxWriter& w, const Tfhd& h, const std::vector<TrunSpec>& runs) {
    w.begin("traf");
    WriteTfhd(w, h);
    for (const TrunSpec& r : runs) WriteTrun(w, r);
    w.end();
}

inline TrackSpec EmptyTrack(uint32_t id) {
    TrackSpec t;
    t.id = id;
    t.mediaHeader = "vmhd";
    t.entryCode = "avc1";
    return t;
}

// ftyp and a movie box whose tracks have empty tables, with a 'trex' for each.
inline void WriteFragmentedMovie(BoxWriter& w, const std::vector<TrackSpec>& tracks, uint32_t trexFlags = 0) {
    WriteFtyp(w);
    w.begin("moov");
    WriteMvhd(w, 1000, 0);
    for (const TrackSpec& t : tracks) WriteTrak(w, t);
    w.begin("mvex");
    for (const TrackSpec& t : tracks) w.beginFull("trex", 0, 0).u32(t.id).u32(1).u32(0).u32(0).u32(trexFlags).end();
    w.end();
    w.end();
}

// Runs of fixed samples: n samples of duration d and size s (flags 0x300).
inline TrunSpec SizedRun(std::vector<std::pair<uint32_t, uint32_t>> durSize) {
    TrunSpec r;
    r.flags = 0x300;
    for (auto& x : durSize) r.samples.push_back({ x.first, x.second, 0, 0 });
    return r;
}
