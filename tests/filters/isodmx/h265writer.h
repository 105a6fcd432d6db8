// Writes H.265 parameter sets bit by bit for hand-made cases (the sizes, windows,
// counts and flags that an encoder does not let a test choose).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class BitWriter {
public:
    BitWriter& u(int n, uint64_t v) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
        return *this;
    }
    BitWriter& ue(uint64_t v) {
        const uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        return u(len + 1, x);
    }
    BitWriter& se(int64_t v) { return ue(v > 0 ? 2 * (uint64_t)v - 1 : (uint64_t)(-2 * v)); }
    // rbsp_trailing_bits
    BitWriter& trailing() {
        bit(1);
        while (m_n) bit(0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_out; }
private:
    void bit(int b) {
        m_cur = (uint8_t)((m_cur << 1) | (b & 1));
        if (++m_n == 8) { m_out.push_back(m_cur); m_cur = 0; m_n = 0; }
    }
    std::vector<uint8_t> m_out;
    uint8_t m_cur = 0;
    int m_n = 0;
};

// A unit behind 00 00 00 01: the 2-byte header, then the payload with emulation prevention.
inline std::vector<uint8_t> HevcUnit(int type, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out = { 0, 0, 0, 1, (uint8_t)(type << 1), 1 };
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) { out.push_back(3); zeros = 0; }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct HevcParams {
    uint32_t width = 1280, height = 720;
    int chromaFormat = 1;
    bool confWindow = false;
    uint32_t confLeft = 0, confRight = 0, confTop = 0, confBottom = 0;
    bool vpsTiming = false;
    uint32_t vpsUnits = 1, vpsScale = 25;
    uint64_t vpsNumHrd = 0;        // written as is (the real limit is the layer-set count)
    bool vui = true;
    int aspectIdc = -1;            // -1: no aspect ratio info
    uint16_t sarW = 0, sarH = 0;
    bool vuiTiming = false;
    uint32_t vuiUnits = 1, vuiScale = 30;
    bool progressive = true;
    int profile = 1, level = 93;
    bool tiles = false;
    uint64_t tileCols = 0, tileRows = 0;  // minus 1
    bool uniformTiles = true;
    int ctbLog2 = 6;
};

inline void WritePtl(BitWriter& w, const HevcParams& p) {
    w.u(2, 0).u(1, 0).u(5, p.profile).u(32, 0x60000000);
    w.u(1, p.progressive).u(1, 0).u(1, 0).u(1, 1).u(44, 0).u(8, p.level);
}

inline std::vector<uint8_t> HevcVps(const HevcParams& p) {
    BitWriter w;
    w.u(4, 0).u(2, 3).u(6, 0).u(3, 0).u(1, 1).u(16, 0xFFFF);
    WritePtl(w, p);
    w.u(1, 1).ue(4).ue(0).ue(0);
    w.u(6, 0).ue(0);
    w.u(1, p.vpsTiming);
    if (p.vpsTiming) {
        w.u(32, p.vpsUnits).u(32, p.vpsScale).u(1, 0).ue(p.vpsNumHrd);
        for (uint64_t i = 0; i < p.vpsNumHrd && i < 4; ++i) {
            w.ue(0);
            if (i > 0) w.u(1, 0);
            // common info (first entry): no NAL or VCL HRD; one sub-layer, fixed rate, duration 0
            if (i == 0) w.u(1, 0).u(1, 0);
            w.u(1, 1).ue(0).ue(0);
        }
    }
    w.u(1, 0).trailing();
    return HevcUnit(32, w.bytes());
}

inline std::vector<uint8_t> HevcSps(const HevcParams& p) {
    BitWriter w;
    w.u(4, 0).u(3, 0).u(1, 1);
    WritePtl(w, p);
    w.ue(0).ue(p.chromaFormat);
    if (p.chromaFormat == 3) w.u(1, 0);
    w.ue(p.width).ue(p.height);
    w.u(1, p.confWindow);
    if (p.confWindow) w.ue(p.confLeft).ue(p.confRight).ue(p.confTop).ue(p.confBottom);
    w.ue(0).ue(0).ue(4);
    w.u(1, 1).ue(4).ue(0).ue(0);
    w.ue(0).ue(p.ctbLog2 - 3).ue(0).ue(3).ue(0).ue(0);
    w.u(1, 0);                 // scaling lists
    w.u(1, 0).u(1, 1).u(1, 0); // amp, sao, pcm
    w.ue(1);                   // one short-term set: one negative picture
    w.ue(1).ue(0).ue(0).u(1, 1);
    w.u(1, 0).u(1, 1).u(1, 1); // long-term, temporal MVP, strong intra smoothing
    w.u(1, p.vui);
    if (p.vui) {
        w.u(1, p.aspectIdc >= 0);
        if (p.aspectIdc >= 0) {
            w.u(8, p.aspectIdc);
            if (p.aspectIdc == 255) w.u(16, p.sarW).u(16, p.sarH);
        }
        w.u(1, 0).u(1, 0).u(1, 0);   // overscan, video signal, chroma location
        w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);
        w.u(1, p.vuiTiming);
        if (p.vuiTiming) w.u(32, p.vuiUnits).u(32, p.vuiScale).u(1, 0).u(1, 0);
        w.u(1, 0);                   // bitstream restriction
    }
    w.u(1, 0).trailing();
    return HevcUnit(33, w.bytes());
}

inline std::vector<uint8_t> HevcPps(const HevcParams& p, int ppsTail = 0) {
    BitWriter w;
    w.ue(0).ue(0).u(1, 0).u(1, 0).u(3, 0).u(1, 0).u(1, 0).ue(0).ue(0).se(0);
    w.u(1, 0).u(1, 0).u(1, 0).se(0).se(0);
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, p.tiles).u(1, 0);
    if (p.tiles) {
        w.ue(p.tileCols).ue(p.tileRows).u(1, p.uniformTiles);
        if (!p.uniformTiles) {
            for (uint64_t i = 0; i < p.tileCols && i < 64; ++i) w.ue(0);
            for (uint64_t i = 0; i < p.tileRows && i < 64; ++i) w.ue(0);
        }
        w.u(1, 1);
    }
    w.u(1, 1).u(1, 0).u(1, 0).u(1, 0).ue(ppsTail).u(1, 0).trailing();
    return HevcUnit(34, w.bytes());
}

// VPS, SPS, PPS and a unit behind them (so that each is followed by another).
inline std::vector<uint8_t> HevcStream(const HevcParams& p) {
    std::vector<uint8_t> s;
    for (const auto& u : { HevcVps(p), HevcSps(p), HevcPps(p), HevcUnit(39, { 0x05, 0x01, 0x00, 0x80 }) })
        s.insert(s.end(), u.begin(), u.end());
    return s;
}
