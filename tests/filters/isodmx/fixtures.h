// Hand-made movies for the parser tests: a track is stated by its tables and
// written as 'trak' > 'tkhd', 'mdia' > 'mdhd', 'hdlr', 'minf' > media header, 'stbl'.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "support/boxwriter.h"
#include "support/memreader.h"

// Turns a plain description of a track into box bytes in memory, so that parser tests can state
// sample tables directly. A test fills a TrackSpec, or starts from SimpleTrack, MovieFile writes
// the header boxes and the tracks through one BoxWriter, and ScopedReader puts the bytes behind a
// reader. Table counts come from the vectors and nothing is cross-checked, so a test must keep its
// tables consistent itself unless it wants a broken movie. No sample data is written: offsets are
// just numbers in a table.
struct TrackSpec {
    uint32_t id = 1;
    std::string mediaHeader = "smhd";  // vmhd, smhd, nmhd, hint, hmhd, or "" for none
    bool mediaHeaderAfterStbl = false;
    uint8_t tkhdVersion = 0, mdhdVersion = 0;
    bool mdhd = true;
    uint32_t timescale = 1000;
    uint64_t duration = 0;
    uint16_t language = 0x55C4;
    std::array<uint32_t, 9> matrix{ 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    int entries = 1;                      // sample descriptions in 'stsd'
    std::string entryCode = "mp4a";
    // The entry's payload; empty: zeroed fixed fields of the kind the media header
    // asks for (78 bytes for video, 28 for sound, 8 otherwise).
    std::vector<uint8_t> entryBody;
    // The duration is signed here but written as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
    std::vector<std::pair<uint32_t, int32_t>> stts;   // count, duration
    std::vector<std::array<uint32_t, 3>> stsc;        // first chunk, samples per chunk, description
    // Nonzero: 'stsz' states this one size and leaves the sizes vector out; 'stz2' ignores it.
    uint32_t constantSize = 0;
    std::vector<uint32_t> sizes;
    int stz2Field = 0;                    // 4, 8 or 16 writes 'stz2' instead of 'stsz'
    std::vector<uint64_t> offsets;
    bool co64 = false;
    std::vector<uint32_t> stss;
    // Separate from the vector, so that a present but empty 'stss' differs from an absent one.
    bool hasStss = false;
};

inline void WriteTrak(BoxWriter& w, const TrackSpec& t) {
    w.begin("trak");
    w.beginFull("tkhd", t.tkhdVersion, 3);
    // Version 1 widens the times and the duration to 64 bits; version 0 keeps only the low 32 bits
    // of the duration.
    if (t.tkhdVersion == 1) w.u64(0).u64(0).u32(t.id).u32(0).u64(t.duration);
    else w.u32(0).u32(0).u32(t.id).u32(0).u32((uint32_t)t.duration);
    w.zeros(8).u16(0).u16(0).u16(0x100).u16(0);
    for (uint32_t m : t.matrix) w.u32(m);
    w.u32(320 << 16).u32(240 << 16).end();
    w.begin("mdia");
    if (t.mdhd) {
        w.beginFull("mdhd", t.mdhdVersion, 0);
        if (t.mdhdVersion == 1) w.u64(0).u64(0).u32(t.timescale).u64(t.duration);
        else w.u32(0).u32(0).u32(t.timescale).u32((uint32_t)t.duration);
        w.u16(t.language).u16(0).end();
    }
    w.beginFull("hdlr", 0, 0).u32(0).fourcc(t.mediaHeader == "vmhd" ? "vide" : "soun").zeros(12).str("h").end();
    w.begin("minf");
    auto mediaHeader = [&] {
        if (!t.mediaHeader.empty()) w.beginFull(t.mediaHeader.c_str(), 0, 1).zeros(8).end();
    };
    if (!t.mediaHeaderAfterStbl) mediaHeader();
    w.begin("stbl");
    w.beginFull("stsd", 0, 0).u32((uint32_t)t.entries);
    std::vector<uint8_t> body = t.entryBody;
    if (body.empty()) body.assign(t.mediaHeader == "vmhd" ? 78 : t.mediaHeader == "smhd" ? 28 : 8, 0);
    for (int i = 0; i < t.entries; ++i) w.begin(t.entryCode.c_str()).bytes(body).end();
    w.end();
    w.beginFull("stts", 0, 0).u32((uint32_t)t.stts.size());
    for (auto& e : t.stts) w.u32(e.first).u32((uint32_t)e.second);
    w.end();
    w.beginFull("stsc", 0, 0).u32((uint32_t)t.stsc.size());
    for (auto& e : t.stsc) w.u32(e[0]).u32(e[1]).u32(e[2]);
    w.end();
    if (t.stz2Field) {
        // The count is written for whatever field width is given, but only 16, 8 and 4 are
        // followed by sizes.
        w.beginFull("stz2", 0, 0).u24(0).u8((uint8_t)t.stz2Field).u32((uint32_t)t.sizes.size());
        if (t.stz2Field == 16) for (uint32_t s : t.sizes) w.u16((uint16_t)s);
        if (t.stz2Field == 8) for (uint32_t s : t.sizes) w.u8((uint8_t)s);
        // Two sizes share a byte, the first in the high half, and an odd last one is padded with
        // 0: sizes 3, 5, 7 give 0x35, 0x70. Each must be below 16, or it spills into its neighbour
        // or is cut.
        if (t.stz2Field == 4)
            for (size_t i = 0; i < t.sizes.size(); i += 2)
                w.u8((uint8_t)((t.sizes[i] << 4) | (i + 1 < t.sizes.size() ? t.sizes[i + 1] : 0)));
        w.end();
    } else {
        // With a constant size there is no list to count, so the sample count is the sum over
        // 'stts': (3, 1024) and (2, 512) give 5.
        uint32_t n = 0;
        for (auto& e : t.stts) n += e.first;
        w.beginFull("stsz", 0, 0).u32(t.constantSize).u32(t.constantSize ? n : (uint32_t)t.sizes.size());
        if (!t.constantSize) for (uint32_t s : t.sizes) w.u32(s);
        w.end();
    }
    if (t.co64) {
        w.beginFull("co64", 0, 0).u32((uint32_t)t.offsets.size());
        for (uint64_t o : t.offsets) w.u64(o);
    } else {
        w.beginFull("stco", 0, 0).u32((uint32_t)t.offsets.size());
        for (uint64_t o : t.offsets) w.u32((uint32_t)o);
    }
    // Closes whichever of 'co64' and 'stco' was opened above.
    w.end();
    if (t.hasStss) {
        w.beginFull("stss", 0, 0).u32((uint32_t)t.stss.size());
        for (uint32_t s : t.stss) w.u32(s);
        w.end();
    }
    w.end();  // stbl
    if (t.mediaHeaderAfterStbl) mediaHeader();
    w.end();  // minf
    w.end();  // mdia
    w.end();  // trak
}

inline void WriteMvhd(BoxWriter& w, uint32_t timescale, uint32_t duration) {
    w.beginFull("mvhd", 0, 0).u32(0).u32(0).u32(timescale).u32(duration).u32(0x10000).u16(0x100).zeros(10);
    const uint32_t m[9] = { 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    for (uint32_t v : m) w.u32(v);
    w.zeros(24).u32(2).end();
}

inline void WriteFtyp(BoxWriter& w) { w.begin("ftyp").fourcc("isom").u32(0x200).fourcc("isom").fourcc("mp41").end(); }

// ftyp, moov (mvhd and the tracks).
inline std::vector<uint8_t> MovieFile(const std::vector<TrackSpec>& tracks) {
    BoxWriter w;
    WriteFtyp(w);
    w.begin("moov");
    // 5000 units at 1000 per second state 5 seconds, whatever the tracks hold.
    WriteMvhd(w, 1000, 5000);
    for (auto& t : tracks) WriteTrak(w, t);
    w.end();
    return w.data();
}

// A track whose samples have the given sizes, one chunk each, at 1000 + 100 * i.
inline TrackSpec SimpleTrack(uint32_t id, uint32_t samples) {
    TrackSpec t;
    t.id = id;
    t.stts = { { samples, 1024 } };
    // One entry is enough, as it holds from chunk 1 until another entry replaces it.
    t.stsc = { { 1, 1, 1 } };
    // Three samples give sizes 10, 11, 12 at 1000, 1100, 1200.
    for (uint32_t i = 0; i < samples; ++i) {
        t.sizes.push_back(10 + i);
        t.offsets.push_back(1000 + 100 * i);
    }
    t.hasStss = true;
    t.stss = { 1 };
    return t;
}

// Reference-counted reader for one test's scope.
struct ScopedReader {
    MemReader* r;
    explicit ScopedReader(std::vector<uint8_t> d) : r(new MemReader(std::move(d))) {}
    // Drops this scope's reference instead of deleting the reader. Declare whatever uses the
    // reader after this object, so that it is destroyed first.
    ~ScopedReader() { r->Release(); }
};
