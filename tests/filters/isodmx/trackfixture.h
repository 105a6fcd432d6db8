// Tracks for sample-entry tests: real files or hand-made movies parsed through
// the track object, with the movie's 'trak' boxes found at the top level.
#pragma once
#include "filters/isodmx/trak.h"
#include "filters/isodmx/sampleentry.h"
#include "support/boxwriter.h"
#include "support/memreader.h"
#include <memory>
#include <string>
#include <vector>

// Owns the tracks and one reference on the reader. The tracks were built over the reader, so the
// destructor deletes them before it releases it. Copying is off because two copies would delete
// the same tracks.
struct LoadedMovie {
    MemReader* reader = nullptr;
    std::vector<trakBox*> tracks;
    LoadedMovie() = default;
    LoadedMovie(const LoadedMovie&) = delete;
    ~LoadedMovie() {
        for (trakBox* t : tracks) delete t;
        if (reader) reader->Release();
    }
    // The tracks are searched in file order, so the first of several with the same handler wins;
    // nullptr if none has it. The movie keeps ownership.
    trakBox* First(DWORD handler) const {
        for (trakBox* t : tracks)
            if (t->m_handlerKind == handler) return t;
        return nullptr;
    }
};

// Parses every track of the movie box (failed tracks are dropped).
inline void LoadMovie(const std::vector<uint8_t>& file, LoadedMovie* movie) {
    movie->reader = new MemReader(file);
    LONGLONG pos = 0, left = (LONGLONG)file.size();
    // A box header alone takes 8 bytes, so a remainder of 8 or less holds no box with a payload
    // and ends the walk.
    while (left > 8) {
        Box top;
        if (top.ReadHeader(movie->reader, &pos, &left) != S_OK) return;
        if (top.m_type != IsoFourCC("moov")) {
            top.SkipPayload(&pos, &left);
            continue;
        }
        LONGLONG moovLeft = top.m_size;
        left -= top.m_size;
        while (moovLeft > 8) {
            Box child;
            if (child.ReadHeader(movie->reader, &pos, &moovLeft) != S_OK) return;
            if (child.m_type != IsoFourCC("trak")) {
                child.SkipPayload(&pos, &moovLeft);
                continue;
            }
            // The whole track is taken off the movie's count before it is parsed; from here
            // trakLeft counts inside the track, while pos is shared by all three levels.
            moovLeft -= child.m_size;
            trakBox* t = new trakBox(child, movie->reader);
            LONGLONG trakLeft = t->m_size;
            HRESULT hr = S_OK;
            while (hr == S_OK && trakLeft > 8) {
                Box c;
                if ((hr = c.ReadHeader(movie->reader, &pos, &trakLeft)) != S_OK) break;
                if (c.m_type == IsoFourCC("tkhd")) hr = t->ParseTkhd(&pos, &trakLeft, c);
                else if (c.m_type == IsoFourCC("mdia")) hr = t->ParseMdia(&pos, &trakLeft, c);
                else c.SkipPayload(&pos, &trakLeft);
            }
            if (hr == S_OK) movie->tracks.push_back(t);
            else delete t;
        }
        // Only the first 'moov' is read.
        return;
    }
}

// A one-track movie: 'mdat' with the samples first, then 'moov'. handler is
// 'vide', 'soun' or 'text'; the media header follows it ('vmhd', 'smhd', 'nmhd').
inline std::vector<uint8_t> MakeMovie(const std::vector<uint8_t>& entry, const char* handler,
                                      const std::vector<std::vector<uint8_t>>& samples, uint16_t language = 0x15C7,
                                      uint32_t timescale = 1000, uint32_t duration = 40) {
    BoxWriter w;
    w.begin("mdat");
    for (const auto& s : samples) w.bytes(s);
    w.end();
    const char* mh = std::string(handler) == "vide" ? "vmhd" : std::string(handler) == "soun" ? "smhd" : "nmhd";
    w.begin("moov").begin("trak");
    w.beginFull("tkhd", 0, 7).u32(0).u32(0).u32(1).u32(0).u32(0).zeros(16);
    const uint32_t m[9] = { 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    for (uint32_t v : m) w.u32(v);
    w.u32(0).u32(0).end();
    w.begin("mdia");
    // The media duration equals the sum of the 'stts' below: 3 samples of 40 units give 120.
    w.beginFull("mdhd", 0, 0).u32(0).u32(0).u32(timescale).u32(duration * (uint32_t)samples.size()).u16(language).u16(0).end();
    w.beginFull("hdlr", 0, 0).u32(0).fourcc(handler).zeros(12).u8(0).end();
    w.begin("minf").beginFull(mh, 0, 0).zeros(mh[0] == 'v' ? 8 : 4).end();
    w.begin("stbl");
    w.beginFull("stsd", 0, 0).u32(1).bytes(entry).end();
    w.beginFull("stts", 0, 0).u32(1).u32((uint32_t)samples.size()).u32(duration).end();
    w.beginFull("stsc", 0, 0).u32(1).u32(1).u32((uint32_t)samples.size()).u32(1).end();
    w.beginFull("stsz", 0, 0).u32(0).u32((uint32_t)samples.size());
    for (const auto& s : samples) w.u32((uint32_t)s.size());
    w.end();
    // The single chunk starts at file offset 8, just behind the header of the leading 'mdat'.
    // Anything put in front of that box would need this offset moved.
    w.beginFull("stco", 0, 0).u32(1).u32(8).end();
    w.end().end().end().end().end();
    return w.data();
}

// Sample-entry boxes: the fixed fields of each kind, then the children.
inline BoxWriter& VisualEntry(BoxWriter& w, const char* code, uint16_t width, uint16_t height, uint16_t depth = 24) {
    // Leaves the box open so that the caller can append child boxes, and the caller must then call
    // end(). These fields add up to 78 bytes.
    w.begin(code).zeros(6).u16(1).zeros(16).u16(width).u16(height).u32(0x480000).u32(0x480000).u32(0).u16(1);
    w.zeros(32).u16(depth).u16(0xFFFF);
    return w;
}
inline BoxWriter& SoundEntry(BoxWriter& w, const char* code, uint16_t channels, uint16_t bits, uint32_t rate,
                             uint16_t version = 0) {
    // The box stays open, as in VisualEntry. The rate is 16.16 fixed point in 32 bits: 44100
    // becomes 0xAC440000, and rates above 65535 do not fit.
    w.begin(code).zeros(6).u16(1).u16(version).zeros(6).u16(channels).u16(bits).u32(0).u32(rate << 16);
    // Version 1 carries 16 more bytes, so children start 44 bytes into the payload instead of 28.
    if (version == 1) w.u32(1024).u32(0).u32(0).u32(2);
    return w;
}
