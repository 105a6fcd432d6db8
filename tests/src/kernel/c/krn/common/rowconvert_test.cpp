// The row conversion engine against the numpy model of its formulas
// (colourmodel.py): every cell of the dispatch (source depth and order, look-up
// tables, destination depth and order, windows, transparency, signed samples,
// palettes and match trees) on seeded random rows of 1,000 pixels and on rows
// of ImageMagick's pictures; then the refusals, the order-5 matrices, the
// grey-window clamp and the buffer sizes.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <new>
#include <random>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/colormatch.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/sehguard.h"
#include "tests/src/kernel/c/krn/common/colourtest.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// A thousand pixels fill whole bytes at every depth, since 1000 * d / 8 is 125 * d. Rows that end
// inside a byte come from the short worked examples, such as three 12-bit pixels in 4.5 bytes.
const int kPixels = 1000;

// One request to the engine, kept as plain numbers so that it can be written into the record for
// the reference. spal, dpal and lut16 are selectors which Batch::Run turns into table pointers
// through SharedTables. A low and high of -1 go with a request that sets no window flag.
struct Cell {
    int src, dst, so, dstOrder;
    int spal = 0, dpal = 0, lut16 = 0;
    uint32_t flags = 0;
    int low = -1, high = -1;
    uint32_t tc = 0;
    int tree = 0;  // 1: a match tree over the destination palette
};

// Depth 0 counts as known: it stands for grey bytes, which RowBytes sizes as 8 bits. Values such
// as 9, 10, 13, 65 or -1 are the ones the tests use to provoke a refusal.
bool KnownDepth(int d) { return (d >= 0 && d <= 8) || d == 12 || d == 16 || d == 24 || d == 32 || d == 48 || d == 64; }

// Bytes of n pixels at a depth (unknown depths sized as 64 bits).
size_t RowBytes(int n, int depth) {
    // Unknown depths take the widest pixel, so the buffer is large enough whatever is asked, and a
    // depth of -1 never enters the product. The sum rounds up to whole bytes: three pixels at 12
    // bits are 36 bits, (36 + 7) / 8 = 5 bytes.
    const uint32_t d = KnownDepth(depth) ? (depth ? depth : 8) : 64;
    return ((size_t)n * d + 7) / 8;
}

// Runs cells one by one and collects them with their rows for one run of the
// reference.
class Batch {
public:
    explicit Batch(const std::string& name) : name_(name) {}
    // The batch owns its match trees. Several cells share one tree through the map, so they are
    // freed here and not after a run.
    ~Batch() {
        for (auto& t : trees_) delete_color_match_tree(t.second);
    }

    // Converts `row` (the source pixels; the rest of the buffer is random) and
    // records the request, the buffer before and after and the status.
    void Run(const Cell& c, const std::vector<uint8_t>& row, int n, std::mt19937& rng, int label = 0) {
        const ColourTables& t = SharedTables();
        // The conversion works in place, so one buffer must hold the longer of the two rows. A
        // thousand pixels from 24 to 64 bits need max(3000, 8000) = 8000 bytes.
        const size_t size = std::max(RowBytes(n, c.src), RowBytes(n, c.dst));
        std::vector<uint8_t> before(size + kGuard);
        // The fill covers the guard and the bytes behind a short source row too, so a stray write
        // meets known random values and not zeros that it might happen to repeat.
        for (auto& b : before) b = (uint8_t)rng();
        // The row may be longer than the buffer: the unknown-depth test draws 1000 pixels, 8000
        // bytes, but converts only 17, which gives a size of 136. The minimum keeps the copy
        // inside in both directions.
        memcpy(before.data(), row.data(), std::min(row.size(), size));
        // The engine overwrites its input, so the untouched copy is what the record keeps as the
        // source and what the guard is compared with.
        std::vector<uint8_t> after = before;
        const int code = convert_row_buffer(after.data(), n, c.src, c.dst, c.so, c.dstOrder, t.Palette(c.spal),
                                            t.Palette(c.dpal), t.Lut16(c.lut16), c.flags, c.low, c.high, c.tc,
                                            c.tree ? Tree(c.dpal, c.dst) : nullptr);
        // This is the one check on the row made here; whether its pixels are right is decided
        // later, in Check.
        EXPECT_EQ(0, memcmp(after.data() + size, before.data() + size, kGuard))
            << "wrote past the row: " << c.src << " -> " << c.dst;
        // A record is sixteen 32-bit numbers followed by the buffer before and the buffer after,
        // size bytes each and without the guard. The size stands at index 13, so that a reader can
        // find the next record. The order of these numbers is a contract with the reference: a
        // field moved here has to move there too.
        const int32_t head[16] = {c.src, c.dst, c.so, c.dstOrder, c.spal, c.dpal, c.lut16, (int32_t)c.flags,
                                  c.low, c.high, (int32_t)c.tc, c.tree, n, (int32_t)size, code, label};
        AppendBytes(&data_, head, sizeof head);
        AppendBytes(&data_, before.data(), size);
        AppendBytes(&data_, after.data(), size);
        ++cells_;
    }

    // Until this is called no converted pixel has been compared with the model. A test that fills
    // a batch and forgets the call would only have checked the guard bytes.
    void Check() { CheckBatch("rows", name_, data_, true); }
    int cells() const { return cells_; }

private:
    static const size_t kGuard = 16;
    // Builds a tree on first use and keeps it under its palette number and depth. Both belong in
    // the key, because the depth sets the number of entries and, when dpal is 0, also picks the
    // fixed palette.
    const ColorMatchTree* Tree(int dpal, int dst) {
        // A reference into the map: a new key starts as a null pointer, and assigning to tree
        // below stores the new tree in the map as well, where the destructor finds it.
        ColorMatchTree*& tree = trees_[{dpal, dst}];
        if (!tree) {
            tree = new (std::nothrow) ColorMatchTree;
            // dst must lie in 1 to 8 here, which holds because cells ask for a tree only with such
            // destinations. The tree gets 1 << dst entries, 16 for a 4-bit destination.
            const RGBQUAD* q = dpal ? SharedTables().Palette(dpal) : get_fixed_palette_table((uint32_t)dst);
            EXPECT_EQ(set_color_match_palette(tree, q, 1u << dst), 1);
        }
        return tree;
    }

    std::string name_;
    std::vector<uint8_t> data_;
    std::map<std::pair<int, int>, ColorMatchTree*> trees_;
    int cells_ = 0;
};

// The last entry, 10, is no known depth. It stays in the list so that each source is also tried
// with a destination the engine has to refuse.
const int kDestinations[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64, 10};

// The destination orders worth a cell: palettes and grey bytes read only
// whether the destination is grey (and order 5 gives -16); the others their
// accepted orders and one they refuse.
std::vector<int> DestinationOrders(int dst) {
    if (dst <= 8) return {0, 2, 5};
    switch (dst) {
    case 12: return {2, 0};
    case 16: return {0, 1, 2, 7, 5, 3};
    case 24: return {0, 1, 5, 2, 3};
    case 32: return {0, 1, 2, 5, 3};
    case 48: case 64: return {0, 1, 5, 2};
    default: return {1};
    }
}

// A window low..high inside `bits` bits (sometimes with the top given as -1,
// sometimes reaching above the depth), at most maxWidth wide.
void RandomWindow(Cell* c, int bits, int maxWidth, std::mt19937& rng) {
    // The low bit falls on any bit of the depth, and room is what remains above it, cut to
    // maxWidth. With 16 bits, low 4 and maxWidth 16, room is 12 and the high bit lands in 4..15.
    c->low = (int)(rng() % bits);
    const int room = std::min(bits - c->low, maxWidth);
    c->high = c->low + (int)(rng() % room);
    const int pick = (int)(rng() % 8);
    // A high bit of -1 means the top bit of the depth, so 4..-1 on 16 bits is 4..15. It is used
    // only if that window is no wider than maxWidth, and not with a low bit of 0, where it would
    // cover the whole depth and be no window at all.
    if (pick == 0 && c->low > 0 && bits - c->low <= maxWidth) c->high = -1;
    // This is the window that may reach above the depth: at 12 bits with low 10 and maxWidth 32
    // the high bit becomes 18 to 21, while the top bit of the sample is 11. The limit of 31 keeps
    // it within a 32-bit word.
    if (pick == 1) c->high = std::min(31, c->low + std::min(maxWidth, 8) + (int)(rng() % 4));
    // The line above makes windows up to min(maxWidth, 8) + 4 bits wide, which is too wide once
    // maxWidth is below 12. This cuts them back; a high bit of -1 is left alone, as its width was
    // checked when it was chosen.
    if (c->high >= 0 && c->high - c->low + 1 > maxWidth) c->high = c->low + maxWidth - 1;
}

// The part of a Cell that stays fixed while ForEachCell varies the destination. The initialiser
// lists in the tests follow this field order: depth, order, source palette, 16-bit table.
struct Source {
    int depth, order, spal, lut16;
};

// Order 2 makes a source grey only at 12, 16 and 32 bits. A palette source of 1 to 8 bits with
// order 2 is not grey here and so gets no source window cells.
bool GreySource(const Source& s) { return s.order == 2 && (s.depth == 12 || s.depth == 16 || s.depth == 32); }

// The source row of a cell: random bytes; for transparency cells bytes of four
// values only, so that pixels meet the transparent colour.
std::vector<uint8_t> RandomRow(const Cell& c, std::mt19937& rng) {
    std::vector<uint8_t> row(RowBytes(kPixels, c.src));
    static const uint8_t few[4] = {0x00, 0x40, 0x80, 0xFF};
    // With free random bytes a 24-bit pixel would equal a given colour once in 2^24 tries. With
    // four values per byte it is once in 4 * 4 * 4 = 64, so a row of 1000 pixels has both hits and
    // misses.
    for (auto& b : row) b = (c.flags & ROWCONV_TRANSPARENCY) ? few[rng() % 4] : (uint8_t)rng();
    return row;
}

// Every cell of one source: the plain request and its variants.
template <typename F>
void ForEachCell(const Source& s, std::mt19937& rng, F run) {
    // These two decide which variants a source gets: source windows need a grey source, match
    // trees need a colour source or tables, and signed samples need a grey source without tables.
    const bool grey = GreySource(s);
    const bool tables = s.spal || s.lut16;
    for (int dst : kDestinations) {
        for (int dstOrder : DestinationOrders(dst)) {
            // Filled by position, so this depends on the field order of Cell: the 0 between the
            // source palette and the 16-bit table is dpal.
            Cell c{s.depth, dst, s.order, dstOrder, s.spal, 0, s.lut16};
            run(c);
            if (grey) {
                // Each variant starts from a copy of the plain cell, so flags do not pile up. In
                // particular no cell asks for a source and a destination window at once, a request
                // the engine refuses.
                Cell w = c;
                w.flags = ROWCONV_SRC_WINDOW;
                // A 32-bit source with tables gets windows of at most 16 bits here. Wider ones
                // with tables, such as 0..30, are covered by
                // ThirtyTwoBitGreyReadsTablesWithinTheirEntries.
                RandomWindow(&w, s.depth, s.depth == 32 && tables ? 16 : 32, rng);
                run(w);
            }
            if (dstOrder == 2) {
                Cell w = c;
                w.flags = ROWCONV_DST_WINDOW;
                // Depth 0 has to become 8 before the call, because RandomWindow takes rng() % bits
                // and a zero there would be a division by zero.
                RandomWindow(&w, dst == 0 || dst == 10 ? 8 : dst, 32, rng);
                run(w);
            }
            if (dst == 32 || dst == 64 || (dst == 24 && s.depth >= 12)) {
                Cell k = c;
                k.flags = ROWCONV_TRANSPARENCY;
                // A top byte of 1 makes the low bits an index or level and not a colour:
                // 0x01000005 marks index 5. The value 0x40 is one of the four bytes RandomRow uses
                // for these cells, so byte-sized samples meet it often.
                k.tc = 0x01000000u | (rng() % 2 ? 0x40 : 5);
                run(k);
                // With a top byte of 0 the value is a colour, blue in bits 16 to 23 and red in the
                // lowest byte. Each component is taken from the four byte values of RandomRow;
                // another value would hardly ever match a pixel and leave the transparent branch
                // untested.
                k.tc = rng() % 2 ? 0x00404040u : (0x00FF0000u | (rng() % 2 ? 0x4000 : 0) | (rng() % 2 ? 0xFF : 0x80));
                run(k);
            }
            // Palette destinations are tried with a random one of the palettes 1 to 3, then, for
            // sources of 12 bits and more, with a match tree over that palette and one over the
            // fixed palette.
            if (dst >= 1 && dst <= 8) {
                Cell p = c;
                p.dpal = 1 + (int)(rng() % 3);
                run(p);
                // A grey source without tables gets no tree cells; the worked examples and the
                // 12-bit test convert such sources without a tree.
                if (s.depth >= 12 && (!grey || tables)) {
                    p.tree = 1;
                    run(p);
                    p.dpal = 0;
                    run(p);
                }
            }
            if (s.depth == 16 && grey && !tables && (dst == 16 || dst == 32) && dstOrder == 2) {
                // Signed samples are tried without a window, with a source window and with a
                // destination window. The window is drawn within 16 bits even for a 32-bit
                // destination.
                for (uint32_t window : {0u, (uint32_t)ROWCONV_SRC_WINDOW, (uint32_t)ROWCONV_DST_WINDOW}) {
                    Cell g = c;
                    g.flags = ROWCONV_SRC_SIGNED | window;
                    if (window) RandomWindow(&g, 16, 16, rng);
                    run(g);
                }
            }
        }
    }
}

void RunSources(const char* name, const std::vector<Source>& sources, uint32_t seed) {
    REQUIRE_REFERENCE();
    // One generator serves the whole run, and the fixed seed makes it repeatable. Adding or
    // reordering a source, cell or draw changes the random rows of all cells after it, so a
    // failure has to be reproduced with the lists unchanged.
    std::mt19937 rng(seed);
    Batch batch(name);
    // The row is an argument of Run and is therefore drawn before Run fills the rest of the buffer
    // from the same generator. RandomRow gets the finished cell, since it looks at the
    // transparency flag.
    for (const Source& s : sources)
        ForEachCell(s, rng, [&](const Cell& c) { batch.Run(c, RandomRow(c, rng), kPixels, rng); });
    batch.Check();
    ::testing::Test::RecordProperty("cells", batch.cells());
}

}  // namespace

TEST(RowConversionCells, PaletteAndGreyByteSourcesEqualTheModel) {
    std::vector<Source> sources = {{0, 0, 0, 0}};
    for (int depth = 1; depth <= 8; ++depth) {
        sources.push_back({depth, 0, 0, 0});
        // The second variant of each depth has a source palette and order 2. With the grey bytes
        // that makes 17 sources.
        sources.push_back({depth, 2, depth == 8 ? 2 : 1, 0});
    }
    RunSources("rows-palette", sources, 1);
}

TEST(RowConversionCells, TwelveBitSourcesEqualTheModel) {
    // The first four sources are grey with each combination of source palette and 16-bit table.
    // The last, order 1, is a 12-bit colour source: the engine must refuse it, and the model has
    // to agree on the status.
    RunSources("rows-12", {{12, 2, 0, 0}, {12, 2, 1, 0}, {12, 2, 0, 1}, {12, 2, 1, 1}, {12, 1, 0, 0}}, 2);
}

TEST(RowConversionCells, SixteenBitSourcesEqualTheModel) {
    // Order 3 is here as a refused order. Only the grey source without tables, {16, 2, 0, 0},
    // reaches the signed cells of ForEachCell.
    RunSources("rows-16", {{16, 0, 0, 0}, {16, 1, 0, 0}, {16, 7, 0, 0}, {16, 3, 0, 0}, {16, 2, 0, 0},
                           {16, 2, 1, 0}, {16, 2, 0, 1}, {16, 2, 2, 1}}, 3);
}

TEST(RowConversionCells, ColourSourcesEqualTheModel) {
    // None of these is grey or has tables, so they get no source windows, but each palette
    // destination is also tried with match trees.
    RunSources("rows-colour", {{24, 0, 0, 0}, {24, 1, 0, 0}, {24, 5, 0, 0}, {24, 3, 0, 0}, {48, 0, 0, 0},
                               {48, 1, 0, 0}, {48, 5, 0, 0}, {64, 0, 0, 0}, {64, 1, 0, 0}, {64, 5, 0, 0}}, 4);
}

TEST(RowConversionCells, ThirtyTwoBitSourcesEqualTheModel) {
    RunSources("rows-32", {{32, 0, 0, 0}, {32, 1, 0, 0}, {32, 5, 0, 0}, {32, 2, 0, 0}, {32, 2, 1, 0},
                           {32, 2, 0, 1}, {32, 2, 1, 1}}, 5);
}

TEST(RowConversionCells, UnknownSourceDepthsAreRefused) {
    REQUIRE_REFERENCE();
    std::mt19937 rng(6);
    Batch batch("rows-unknown");
    // RandomRow sizes these rows as 64-bit pixels, and Run converts 17 of them. One palette and
    // one colour destination are enough, as the source depth alone must stop the request.
    for (int depth : {9, 13, 65, -1, 10})
        for (int dst : {8, 24}) {
            Cell c{depth, dst, 1, 1};
            batch.Run(c, RandomRow(c, rng), 17, rng);
        }
    batch.Check();
}

// Rows of ImageMagick's rose:, wizard: and logo: through every cell of each
// source (the plain requests): colour depths take the picture's channels, grey
// and palette depths its grey levels.
TEST(RowConversionCells, PictureRowsEqualTheModel) {
    REQUIRE_REFERENCE();
    std::mt19937 rng(7);
    Batch batch("rows-pictures");
    for (const char* name : {"rose:", "wizard:", "logo:"}) {
        pictures::Picture bgr8, bgra8, bgr16, bgra16, grey16;
        ASSERT_TRUE(pictures::Load(name, "bgr", &bgr8));
        ASSERT_TRUE(pictures::Load(name, "bgra", &bgra8));
        ASSERT_TRUE(pictures::Load(name, "bgr", &bgr16, 16));
        ASSERT_TRUE(pictures::Load(name, "bgra", &bgra16, 16));
        ASSERT_TRUE(pictures::Load(name, "gray", &grey16, 16));
        // One row from the middle of each picture is used, and n is the picture's own width, so
        // unlike the random rows it need not end on a whole byte.
        const int n = bgr8.width, y = bgr8.height / 2;
        const uint16_t* g = (const uint16_t*)grey16.Row(y);
        // Builds the source row for a depth. The vector starts as zeros, which the packed depths
        // rely on: they set bits with OR or keep half bytes already there.
        auto rowOf = [&](int depth) {
            std::vector<uint8_t> row(RowBytes(n, depth));
            // Copies as many bytes as the row has, so the picture must have been loaded with just
            // the channels and sample size of that depth.
            auto copy = [&](const pictures::Picture& p) { memcpy(row.data(), p.Row(y), row.size()); };
            switch (depth) {
            case 24: copy(bgr8); break;
            case 32: copy(bgra8); break;
            case 48: copy(bgr16); break;
            case 64: copy(bgra16); break;
            case 16: copy(grey16); break;
            case 12:
                // Two 12-bit pixels share three bytes, pixel j starting at byte j + j / 2. An even
                // pixel fills the first byte and the low half of the next, an odd one the high
                // half and the byte after. The levels 0x123 and 0x456 give 0x23, 0x61, 0x45.
                for (int j = 0; j < n; ++j) {
                    uint8_t* p = row.data() + j + j / 2;
                    const uint32_t v = g[j] >> 4;
                    if (j & 1) p[0] = (uint8_t)((p[0] & 0x0F) | (v << 4)), p[1] = (uint8_t)(v >> 4);
                    else p[0] = (uint8_t)v, p[1] = (uint8_t)((p[1] & 0xF0) | (v >> 8));
                }
                break;
            case 0:
                for (int j = 0; j < n; ++j) row[j] = (uint8_t)(g[j] >> 8);
                break;
            default:
                for (int j = 0; j < n; ++j) {  // the top bits of the grey level as the index
                    // Pixels are packed from the top bit of each byte down. At 4 bits pixel 1
                    // starts at bit 4, so a value of 5 (binary 0101) sets 0x04 and 0x01 and leaves
                    // the high half to pixel 0.
                    const uint32_t v = g[j] >> (16 - depth), bit = (uint32_t)j * depth;
                    for (int b = 0; b < depth; ++b)
                        if (v >> (depth - 1 - b) & 1) row[(bit + b) / 8] |= (uint8_t)(0x80 >> ((bit + b) % 8));
                }
            }
            return row;
        };
        std::vector<Source> sources = {{0, 0, 0, 0}, {1, 0, 0, 0}, {4, 0, 1, 0}, {8, 0, 0, 0}, {8, 0, 2, 0},
                                       {12, 2, 0, 0}, {12, 2, 2, 0}, {16, 2, 0, 0}, {16, 2, 0, 1}, {24, 1, 0, 0},
                                       {24, 0, 0, 0}, {32, 1, 0, 0}, {48, 1, 0, 0}, {64, 1, 0, 0}};
        for (const Source& s : sources) {
            const std::vector<uint8_t> row = rowOf(s.depth);
            for (int dst : kDestinations)
                for (int dstOrder : DestinationOrders(dst)) {
                    Cell c{s.depth, dst, s.order, dstOrder, s.spal, 0, s.lut16};
                    batch.Run(c, row, n, rng, 1);
                    // Colour sources are run a second time with a tree over the fixed palette.
                    // Changing c is harmless, as each pair of destination and order builds its
                    // own.
                    if (dst >= 1 && dst <= 8 && s.depth >= 24) {
                        c.dpal = 0;
                        c.tree = 1;
                        batch.Run(c, row, n, rng, 1);
                    }
                }
        }
        // 32-bit grey samples from the 16-bit levels (the level in both halves).
        std::vector<uint8_t> row32(RowBytes(n, 32));
        for (int j = 0; j < n; ++j) {
            // Multiplying by 65537 is v * 65536 + v: the level 0x1234 becomes 0x12341234, and full
            // white 0xFFFF becomes 0xFFFFFFFF.
            const uint32_t v = g[j] * 65537u;
            memcpy(row32.data() + 4 * j, &v, 4);
        }
        for (int dst : kDestinations)
            for (int dstOrder : DestinationOrders(dst)) batch.Run(Cell{32, dst, 2, dstOrder}, row32, n, rng, 1);
    }
    batch.Check();
}

namespace {

// One hand-worked request with its expected bytes and status. It has no field for palettes or
// tables because RunExamples passes null for them, so palette depths use the fixed palettes.
struct Example {
    const char* what;
    int src, dst, so, dstOrder;
    uint32_t flags;
    int low, high;
    uint32_t tc;
    int n;
    std::vector<uint8_t> in, out;  // out: the first bytes of the buffer afterwards
    int code;
    const ColorMatchTree* tree = nullptr;
};

void RunExamples(const std::vector<Example>& examples) {
    for (const Example& e : examples) {
        std::vector<uint8_t> row = e.in;
        // The buffer is extended with zeros to the longer of the two lists plus 8 bytes, the size
        // of one 64-bit pixel. Input bytes that an example leaves out are therefore 0.
        row.resize(std::max(e.in.size(), e.out.size()) + 8);
        EXPECT_EQ(convert_row_buffer(row.data(), e.n, e.src, e.dst, e.so, e.dstOrder, nullptr, nullptr, nullptr, e.flags,
                                     e.low, e.high, e.tc, e.tree),
                  e.code)
            << e.what;
        // The bytes are compared whatever the status, so an example that is refused has to list
        // what the buffer holds then. Bytes beyond the list are not looked at.
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + e.out.size()), e.out) << e.what;
    }
}

const uint32_t SW = ROWCONV_SRC_WINDOW, DW = ROWCONV_DST_WINDOW, TP = ROWCONV_TRANSPARENCY, SG = ROWCONV_SRC_SIGNED;

}  // namespace

// Values worked out by hand from the formulas, one row per behaviour the
// formulas single out; the model checks the rest.
TEST(RowConversion, WorkedExamples) {
    // Status 1 is a conversion, -13 a refusal, and -16 says order 5 is not supported although the
    // row was converted. A -13 does not always leave the row alone: from order 5 into depth 10 the
    // inverse matrix has already run. The 48-bit grey of 1000, 2000, 3000 is 2125; for the window
    // 4..11 its top eight bits, 2125 >> 8 = 8, move up by 4 and give 128. With signed samples
    // 0x8000 shifted down by 8 keeps its sign and gives 0xFF80, without the flag 0x0080.
    RunExamples({
        {"white, blue and grey into order 5", 24, 24, 1, 5, 0, -1, -1, 0, 3,
         Bytes({255, 255, 255, 255, 0, 0, 128, 128, 128}), Bytes({255, 255, 255, 223, 12, 33, 128, 128, 128}), 1},
        {"order 5 back to order 1", 24, 24, 5, 1, 0, -1, -1, 0, 1, Bytes({223, 12, 33}), Bytes({255, 0, 0}), 1},
        {"order 5 to order 5 applies no matrix", 24, 24, 5, 5, 0, -1, -1, 0, 1, Bytes({223, 12, 33}),
         Bytes({223, 12, 33}), 1},
        {"48-bit white stays white in order 5", 48, 48, 1, 5, 0, -1, -1, 0, 1, Words({65535, 65535, 65535}),
         Words({65535, 65535, 65535}), 1},
        // Row 0 of the matrix sums to 8193: 16-bit greys move a little.
        {"a 16-bit grey in order 5", 48, 48, 1, 5, 0, -1, -1, 0, 1, Words({40000, 40000, 40000}),
         Words({40005, 40000, 40000}), 1},
        {"order 5 to a palette is not supported, the row converted", 24, 8, 1, 5, 0, -1, -1, 0, 1,
         Bytes({255, 255, 255}), Bytes({255, 255, 255}), -16},
        {"32-bit colour takes no order 5 from 24 bits", 24, 32, 1, 5, 0, -1, -1, 0, 1, Bytes({1, 2, 3}),
         Bytes({1, 2, 3, 0}), -13},
        {"order 5 into an unknown depth: the inverse has run", 24, 10, 5, 1, 0, -1, -1, 0, 1, Bytes({223, 12, 33}),
         Bytes({255, 0, 0}), -13},
        {"64 bits take no order 5", 64, 64, 5, 1, 0, -1, -1, 0, 1, Words({1, 2, 3, 4}), Words({1, 2, 3, 4}), -13},
        {"12-bit layout read", 12, 16, 2, 2, DW, 0, 11, 0, 3, Bytes({0x23, 0x61, 0x45, 0x89, 0x07, 0}),
         Words({0x123, 0x456, 0x789}), 1},
        {"12-bit layout written; the last half byte stays", 16, 12, 2, 2, SW, 0, 11, 0, 3,
         Words({0x0123, 0x0456, 0x0789}), Bytes({0x23, 0x61, 0x45, 0x89, 0x87, 0x07}), 1},
        {"1 bit to 24 bits with the fixed palette", 1, 24, 0, 1, 0, -1, -1, 0, 3, Bytes({0xA0}),
         Bytes({255, 255, 255, 0, 0, 0, 255, 255, 255}), 1},
        {"4 bits into a 12-bit window 4..11", 4, 12, 0, 2, DW, 4, 11, 0, 2, Bytes({0xF7, 0, 0}),
         Bytes({0xF0, 0x0F, 0x80}), 1},
        {"4 bits into 12 bits", 4, 12, 0, 2, 0, -1, -1, 0, 2, Bytes({0xF7, 0, 0}), Bytes({0xFF, 0x7F, 0x80}), 1},
        {"8 bits into 16-bit grey", 8, 16, 0, 2, 0, -1, -1, 0, 1, Bytes({255, 0}), Words({65535}), 1},
        {"grey bytes into 5-6-5", 0, 16, 0, 7, 0, -1, -1, 0, 2, Bytes({255, 8, 0, 0}), Words({0xFFFF, 0x0841}), 1},
        {"grey bytes have no 32-bit grey", 0, 32, 0, 2, 0, -1, -1, 0, 1, Bytes({7, 0, 0, 0}), Bytes({7, 0, 0, 0}),
         -13},
        {"grey bytes to grey bytes", 0, 0, 0, 0, 0, -1, -1, 0, 2, Bytes({7, 9}), Bytes({7, 9}), 1},
        {"palette index 5 transparent", 4, 32, 0, 1, TP, -1, -1, 0x01000005, 3, Bytes({0x51, 0x50, 0, 0}),
         Bytes({128, 0, 128, 0, 0, 0, 128, 255, 128, 0, 128, 0}), 1},
        {"pure blue transparent", 4, 32, 0, 1, TP, -1, -1, 0x00FF0000, 2, Bytes({0xC1}),
         Bytes({255, 0, 0, 0, 0, 0, 128, 255}), 1},
        {"grey 128 transparent at 64 bits", 0, 64, 0, 1, TP, -1, -1, 0x00808080, 2, Bytes({128, 127}),
         Words({32896, 32896, 32896, 0, 32639, 32639, 32639, 65535}), 1},
        {"a colour no grey byte has", 0, 64, 0, 1, TP, -1, -1, 0x007F8080, 1, Bytes({128}),
         Words({32896, 32896, 32896, 65535}), 1},
        {"8-bit palettes take no order 5 at 32 bits", 8, 32, 0, 5, 0, -1, -1, 0, 1, Bytes({3}), Bytes({3}), -13},
        {"4-bit palettes take order 5 at 32 bits, unsupported", 4, 32, 0, 5, 0, -1, -1, 0, 1, Bytes({0xF0}),
         Bytes({255, 255, 255, 255}), -16},
        {"48-bit blue into the fixed 8-bit palette", 48, 8, 1, 0, 0, -1, -1, 0, 1, Words({65535, 0, 0}), Bytes({3}),
         1},
        {"48 bits into 16-bit grey", 48, 16, 1, 2, 0, -1, -1, 0, 1, Words({1000, 2000, 3000}), Words({2125}), 1},
        {"48 bits into a 16-bit window 4..11", 48, 16, 1, 2, DW, 4, 11, 0, 1, Words({1000, 2000, 3000}),
         Words({128}), 1},
        {"64-bit white into 32-bit grey", 64, 32, 1, 2, 0, -1, -1, 0, 1, Words({65535, 65535, 65535, 0}),
         Dwords({0xFFFFFFFF}), 1},
        {"pure red transparent from 24 bits order 0", 24, 64, 0, 0, TP, -1, -1, 0x000000FF, 2,
         Bytes({255, 0, 0, 0, 0, 255}), Words({65535, 0, 0, 0, 0, 0, 65535, 65535}), 1},
        {"64-bit alpha to 32 bits", 64, 32, 1, 1, 0, -1, -1, 0, 1, Words({0, 0, 0, 0x8000}), Bytes({0, 0, 0, 0x80}),
         1},
        {"64 bits order 1 to order 0 keep alpha", 64, 64, 1, 0, 0, -1, -1, 0, 1, Words({1, 2, 3, 0x8000}),
         Words({3, 2, 1, 0x8000}), 1},
        {"24 bits into 16 bits order 3", 24, 16, 1, 3, 0, -1, -1, 0, 1, Bytes({1, 2, 3}), Bytes({1, 2, 3}), -13},
        {"one 12-bit pixel", 12, 32, 2, 1, 0, -1, -1, 0, 1, Bytes({0x23, 0xF1, 0, 0}),
         Bytes({0x12, 0x12, 0x12, 255}), 1},
        {"a 12-bit window 4..11, odd count", 12, 12, 2, 2, SW, 4, 11, 0, 3, Bytes({0x23, 0x61, 0x45, 0x89, 0xA7}),
         Bytes({0x12, 0x50, 0x04, 0x78, 0xA0}), 1},
        {"12-bit 0xFFF into grey bytes", 12, 0, 2, 0, 0, -1, -1, 0, 1, Bytes({0xFF, 0x0F}), Bytes({0xFF}), 1},
        {"a 12-bit window 2..9 into grey bytes: width 8, shift 2", 12, 0, 2, 0, SW, 2, 9, 0, 2,
         Bytes({0xFC, 0x33, 0x12}), Bytes({0xFF, 0x48}), 1},
        {"16-bit colour into 12-bit grey: width 8, shift 4", 16, 12, 1, 2, 0, -1, -1, 0, 1, Words({0x7FFF}),
         Bytes({0xF0, 0x7F}), 1},
        {"12-bit 0xFFF into 16-bit grey", 12, 16, 2, 2, 0, -1, -1, 0, 1, Bytes({0xFF, 0x0F}), Words({65535}), 1},
        {"12-bit 0xFFF into 32-bit grey", 12, 32, 2, 2, 0, -1, -1, 0, 1, Bytes({0xFF, 0x0F, 0, 0}),
         Dwords({0xFFFFFFFF}), 1},
        {"12-bit 0xFFF into 48 bits", 12, 48, 2, 1, 0, -1, -1, 0, 1, Bytes({0xFF, 0x0F}),
         Words({65535, 65535, 65535}), 1},
        {"12-bit 0x123 into 24 bits", 12, 24, 2, 1, 0, -1, -1, 0, 1, Bytes({0x23, 0x01, 0}), Bytes({0x12, 0x12, 0x12}),
         1},
        {"5-5-5 with bit 15 into 64 bits: black, opaque", 16, 64, 1, 1, 0, -1, -1, 0, 1, Words({0x8000}),
         Words({0, 0, 0, 65535}), 1},
        {"5-5-5 without bit 15 into 64 bits: white, clear", 16, 64, 1, 1, 0, -1, -1, 0, 1, Words({0x7FFF}),
         Words({65535, 65535, 65535, 0}), 1},
        {"5-5-5 into 32 bits is opaque", 16, 32, 1, 1, 0, -1, -1, 0, 2, Words({0x8000, 0x7FFF}),
         Bytes({0, 0, 0, 255, 255, 255, 255, 255}), 1},
        {"5-5-5 order 1 to order 0 keeps bit 15", 16, 16, 1, 0, 0, -1, -1, 0, 1, Words({0xFC00}), Words({0x801F}), 1},
        {"5-5-5 into 5-6-5 drops bit 15", 16, 16, 1, 7, 0, -1, -1, 0, 1, Words({0x801F}), Words({0x001F}), 1},
        {"signed 0x8000 into a window 0..7", 16, 16, 2, 2, DW | SG, 0, 7, 0, 1, Words({0x8000}), Words({0xFF80}), 1},
        {"unsigned 0x8000 into a window 0..7", 16, 16, 2, 2, DW, 0, 7, 0, 1, Words({0x8000}), Words({0x0080}), 1},
        {"12-bit levels of index 5 transparent", 12, 32, 2, 1, TP, -1, -1, 0x01000005, 2,
         Bytes({0x5A, 0x10, 0x06, 0, 0, 0, 0, 0}), Bytes({5, 5, 5, 0, 6, 6, 6, 255}), 1},
        {"32-bit colour order 1 to order 5 untouched", 32, 32, 1, 5, 0, -1, -1, 0, 1, Bytes({1, 2, 3, 4}),
         Bytes({1, 2, 3, 4}), -16},
        {"32-bit colour order 1 to order 0", 32, 32, 1, 0, 0, -1, -1, 0, 1, Bytes({1, 2, 3, 4}), Bytes({3, 2, 1, 4}),
         1},
        {"32-bit grey to 32-bit grey", 32, 32, 2, 2, 0, -1, -1, 0, 1, Dwords({0x12345678}), Dwords({0x12345678}), 1},
        {"32-bit grey into grey bytes", 32, 0, 2, 0, 0, -1, -1, 0, 1, Dwords({0x80FF00FF}), Bytes({0x80}), 1},
        {"32-bit grey into 12 bits", 32, 12, 2, 2, 0, -1, -1, 0, 1, Dwords({0x80FF00FF}), Bytes({0x0F, 0x08}), 1},
        {"32-bit grey into 16 bits", 32, 16, 2, 2, 0, -1, -1, 0, 1, Dwords({0x80FF00FF}), Words({0x80FF}), 1},
        {"32-bit grey into 24 bits", 32, 24, 2, 1, 0, -1, -1, 0, 1, Dwords({0x80FF00FF}), Bytes({0x80, 0x80, 0x80}), 1},
        {"32-bit grey into 48 bits", 32, 48, 2, 1, 0, -1, -1, 0, 1, Dwords({0x80FF00FF, 0}),
         Words({0x80FF, 0x80FF, 0x80FF}), 1},
        {"32-bit grey white into 64 bits", 32, 64, 2, 1, 0, -1, -1, 0, 1, Dwords({0xFFFFFFFF, 0}),
         Words({65535, 65535, 65535, 65535}), 1},
        {"32-bit alpha 0x80 sets bit 15", 32, 16, 1, 1, 0, -1, -1, 0, 2, Bytes({0, 0, 0, 0x80, 0, 0, 0, 0x7F}),
         Words({0x8000, 0}), 1},
        {"32-bit alpha is dropped in 5-6-5", 32, 16, 1, 7, 0, -1, -1, 0, 1, Bytes({0, 0, 0, 0xFF}), Words({0}), 1},
        {"32-bit alpha 10 into 64 bits", 32, 64, 1, 1, 0, -1, -1, 0, 1, Bytes({255, 255, 255, 10, 0, 0, 0, 0}),
         Words({65535, 65535, 65535, 2570}), 1},
        {"32-bit white into 12-bit grey; the other half byte stays", 32, 12, 1, 2, 0, -1, -1, 0, 1,
         Bytes({255, 255, 255, 0}), Bytes({0xF0, 0xFF}), 1},
        {"32-bit white into 16-bit grey", 32, 16, 1, 2, 0, -1, -1, 0, 1, Bytes({255, 255, 255, 0}), Words({0xFF00}), 1},
        {"32-bit white into 32-bit grey", 32, 32, 1, 2, 0, -1, -1, 0, 1, Bytes({255, 255, 255, 0}),
         Dwords({0xFFFFFFFF}), 1},
        {"32-bit grey 0x40 transparent", 32, 32, 2, 1, TP, -1, -1, 0x00404040, 2, Dwords({0x40FFFFFF, 0x41000000}),
         Bytes({0x40, 0x40, 0x40, 0, 0x41, 0x41, 0x41, 255}), 1},
        {"32-bit window 0..7 into grey bytes", 32, 0, 2, 0, SW, 0, 7, 0, 2, Dwords({0x123456AB, 0x00000001}),
         Bytes({0xAB, 0x01}), 1},
        {"32-bit grey into a 16-bit window 4..11", 32, 16, 2, 2, DW, 4, 11, 0, 1, Dwords({0xAB345678}),
         Words({0x0AB0}), 1},
    });
}

// The refusals in the order of the checks: each request is refused for the
// first reason it has, and the row stays as it was.
TEST(RowConversion, RefusalsComeInTheirOrder) {
    // In a window a high bit of -1 stands for the top bit of the depth. The case 20..-1 on 16 bits
    // is therefore 20..15, an empty window, and is refused like 9..2.
    struct Case {
        const char* what;
        int n, src, dst, so, dstOrder;
        uint32_t flags;
        int low, high;
    } cases[] = {
        {"no pixels", 0, 24, 24, 1, 1, 0, -1, -1},
        {"a negative count", -5, 24, 24, 1, 1, 0, -1, -1},
        {"both windows", 4, 16, 16, 2, 2, SW | DW, 2, 9},
        {"a destination window on colour", 4, 16, 24, 2, 1, DW, 2, 9},
        {"12-bit colour source", 4, 12, 16, 1, 2, 0, -1, -1},
        {"12-bit colour destination", 4, 16, 12, 2, 0, 0, -1, -1},
        {"source window below its low bit", 4, 16, 16, 2, 2, SW, 9, 2},
        {"destination window below its low bit", 4, 16, 16, 2, 2, DW, 9, 2},
        {"a negative high bit under a low bit above the depth", 4, 16, 8, 2, 0, SW, 20, -1},
        {"a window above bit 31", 4, 32, 16, 2, 2, SW, 0, 40},
        {"source depth 9", 4, 9, 24, 1, 1, 0, -1, -1},
        {"source depth 13", 4, 13, 24, 1, 1, 0, -1, -1},
        {"source depth 65", 4, 65, 24, 1, 1, 0, -1, -1},
        {"source depth -1", 4, -1, 24, 1, 1, 0, -1, -1},
        {"destination depth 10", 4, 24, 10, 1, 1, 0, -1, -1},
        {"a 16-bit source order 3", 4, 16, 24, 3, 1, 0, -1, -1},
        {"a 32-bit source order 5", 4, 32, 24, 5, 1, 0, -1, -1},
    };
    for (const Case& c : cases) {
        uint8_t row[64];
        // The 64 values i * 7 are all different modulo 256, so a byte moved within the buffer
        // shows up as well as one overwritten.
        for (int i = 0; i < 64; ++i) row[i] = (uint8_t)(i * 7);
        uint8_t before[64];
        memcpy(before, row, 64);
        EXPECT_EQ(convert_row_buffer(row, c.n, c.src, c.dst, c.so, c.dstOrder, nullptr, nullptr, nullptr, c.flags, c.low,
                                     c.high, 0, nullptr),
                  -13)
            << c.what;
        EXPECT_EQ(0, memcmp(row, before, 64)) << c.what;
    }
    uint8_t row[8] = {};
    // Apart from the null row these requests are valid, so the pointer is the only reason to
    // refuse. Each wrapper is called because it has to pass the status of the refusal on.
    EXPECT_EQ(convert_row_buffer(nullptr, 1, 24, 24, 1, 0, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr), -13);
    EXPECT_EQ(convert_row_buffer_basic(nullptr, 1, 24, 24, 1, 0, nullptr, nullptr, 0, -1, -1), -13);
    EXPECT_EQ(convert_row_buffer_for_dib(nullptr, 1, 24, 24, 1, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1), -13);
    EXPECT_EQ(convert_row_buffer_transparent(nullptr, 1, 24, 24, 1, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, 0), -13);
    EXPECT_EQ(convert_row_buffer_simple(nullptr, 1, 24, 24, 1, 0, 0, 0), -13);
    // The wrappers refuse an empty window too: they hand on to the engine.
    EXPECT_EQ(convert_row_buffer_basic(row, 1, 16, 16, 2, 2, nullptr, nullptr, SW, 9, 2), -13);
    EXPECT_EQ(convert_row_buffer_for_dib(row, 1, 16, 16, 2, 2, nullptr, nullptr, nullptr, 0, DW, 9, 2), -13);
    EXPECT_EQ(convert_row_buffer_transparent(row, 1, 16, 16, 2, 2, nullptr, nullptr, nullptr, 0, DW, 9, 2, 0), -13);
}

// What a request says that the engine sets straight: grey flags follow the
// orders, a source window on colour is dropped, a window covering the depth
// is no window, and a full window is never refused.
TEST(RowConversion, FlagsFollowTheOrders) {
    std::mt19937 rng(8);
    std::vector<uint8_t> row(2 * 64), plain;
    for (auto& b : row) b = (uint8_t)rng();
    // Converts the same 64 random 16-bit pixels for each call and returns the whole buffer,
    // enlarged with zeros to 64 bits per pixel. Comparing two results thus also compares the bytes
    // behind the converted row.
    auto convert = [&](int src, int dst, int so, int dstOrder, uint32_t flags, int low, int high) {
        std::vector<uint8_t> r = row;
        r.resize(8 * 64);
        EXPECT_EQ(convert_row_buffer(r.data(), 64, src, dst, so, dstOrder, nullptr, nullptr, nullptr, flags, low, high, 0,
                                     nullptr),
                  1);
        return r;
    };
    EXPECT_EQ(convert(16, 24, 1, 1, SW, 3, 9), convert(16, 24, 1, 1, 0, -1, -1)) << "source window on colour";
    EXPECT_EQ(convert(16, 16, 2, 2, SW, 0, 15), convert(16, 16, 2, 2, 0, -1, -1)) << "window of the whole depth";
    // A low bit below 0 is taken as 0 and the high bit -1 as 15, so -4..-1 covers all 16 bits and
    // must convert like no window.
    EXPECT_EQ(convert(16, 16, 2, 2, SW, -4, -1), convert(16, 16, 2, 2, 0, -1, -1)) << "window of the whole depth";
    EXPECT_EQ(convert(16, 24, 2, 1, ROWCONV_DST_GRAY, -1, -1), convert(16, 24, 2, 1, 0, -1, -1)) << "grey flag cleared";
    EXPECT_EQ(convert(16, 24, 0, 1, ROWCONV_SRC_GRAY, -1, -1), convert(16, 24, 0, 1, 0, -1, -1)) << "grey flag cleared";
    EXPECT_EQ(convert(16, 16, 2, 2, 0, -1, -1), convert(16, 16, 2, 2, ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY, -1, -1));
    // A full window on grey bytes (depth 0, top -1) is dropped, not refused.
    convert(16, 0, 2, 2, DW, 0, -1);
    std::vector<uint8_t> a = row, b = row;
    a.resize(8 * 64);
    b.resize(8 * 64);
    // The wrapper takes no tables, windows or transparent colour, so its row must equal the one
    // the engine gives with nulls, -1..-1 and 0. The grey flag in the second call changes nothing,
    // as the flag follows the order.
    EXPECT_EQ(convert_row_buffer_simple(a.data(), 64, 16, 24, 2, 1, 0, 0), 1);
    EXPECT_EQ(convert_row_buffer(b.data(), 64, 16, 24, 2, 1, nullptr, nullptr, nullptr, ROWCONV_SRC_GRAY, -1, -1, 0,
                                 nullptr),
              1);
    EXPECT_EQ(a, b) << "the simple wrapper converts a grey source without windows";
}

// A 12-bit grey source into palettes without tables maps its top eight bits:
// the map it builds has room for 256 levels, not 4096.
TEST(RowConversion, TwelveBitGreyIntoPalettesKeepsEightBits) {
    // Sixty-four 12-bit pixels take 96 bytes. The count is even, so the last pixel starts at byte
    // 94 and the two-byte read below ends inside the row.
    std::vector<uint8_t> row(3 * 64 / 2), expected;
    std::mt19937 rng(9);
    for (auto& b : row) b = (uint8_t)rng();
    for (int dst : {1, 4, 8}) {
        std::vector<uint8_t> grey = row, eight = row;
        // The same pixels as grey bytes: the top eight bits of each sample.
        std::vector<uint8_t> bytes(64);
        for (int j = 0; j < 64; ++j) {
            const uint8_t* p = row.data() + j + j / 2;
            // Two bytes, low byte first, always contain the whole sample: the low 12 bits for an
            // even pixel, the high 12 for an odd one. From 0x23, 0x61, 0x45 come 0x6123 & 0xFFF =
            // 0x123 and 0x4561 >> 4 = 0x456, and the last shift leaves 0x12 and 0x45.
            const uint32_t w = p[0] | (p[1] << 8);
            bytes[j] = (uint8_t)(((j & 1) ? w >> 4 : w & 0xFFF) >> 4);
        }
        std::vector<uint8_t> fromBytes = bytes;
        fromBytes.resize(row.size());
        ASSERT_EQ(convert_row_buffer(grey.data(), 64, 12, dst, 2, 2, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr), 1);
        ASSERT_EQ(convert_row_buffer(fromBytes.data(), 64, 0, dst, 0, 0, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr),
                  1);
        // Only the converted bytes are compared: 8, 32 or 64 of them for 1, 4 and 8 bits. Behind
        // them the buffers still hold different source data.
        const size_t used = (64 * dst + 7) / 8;
        EXPECT_EQ(std::vector<uint8_t>(grey.begin(), grey.begin() + used),
                  std::vector<uint8_t>(fromBytes.begin(), fromBytes.begin() + used))
            << dst << " bits";
        // A destination window reaching above bit 7 keeps the window's top eight bits.
        std::vector<uint8_t> windowed = row;
        ASSERT_EQ(convert_row_buffer(windowed.data(), 64, 12, dst, 2, 2, nullptr, nullptr, nullptr, DW, 0, 11, 0, nullptr),
                  1);
        EXPECT_EQ(std::vector<uint8_t>(windowed.begin(), windowed.begin() + used),
                  std::vector<uint8_t>(fromBytes.begin(), fromBytes.begin() + used))
            << dst << " bits, window 0..11";
    }
}

TEST(RowConversion, RowBufferSizes) {
    // The arguments are source pixels, source depth, destination pixels and destination depth. The
    // result is the longer row, rounded up to a multiple of four bytes: 3 pixels at 12 bits are 5
    // bytes and give 8, while 5 bytes against 4 also give 8.
    EXPECT_EQ(row_buffer_size(100, 1, 100, 24), 300u);
    EXPECT_EQ(row_buffer_size(3, 0, 3, 0), 4u);
    EXPECT_EQ(row_buffer_size(3, 0, 3, 12), 8u);
    EXPECT_EQ(row_buffer_size(5, 8, 7, 4), 8u);
    // Worked in 64 bits: 2^26 + 1 pixels at 64 bits are 2^29 + 8 bytes, not 8.
    EXPECT_EQ(row_buffer_size((1u << 26) + 1, 64, 1, 1), 0x20000008u);
    // The same size with the sides exchanged, as the product for the destination must be worked
    // out in 64 bits too.
    EXPECT_EQ(row_buffer_size(1, 1, (1u << 26) + 1, 64), 0x20000008u);
    // What does not fit 32 bits is refused with 0.
    EXPECT_EQ(row_buffer_size(0xFFFFFFFFu, 64, 1, 1), 0u);
    // The destination row is 0xFFFFFFFF bytes, which still fits 32 bits; rounding it up to a
    // multiple of four gives 2^32, which does not.
    EXPECT_EQ(row_buffer_size(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 8), 0u);
}

// The caller's tables of a 32-bit grey source end at a no-access page: an 8-bit
// table of 256 entries and a 16-bit table of 65536, both grey ramps. Whatever the
// window, a palette destination reads them at the window's top 8 or 16 bits, so
// that the ramp gives the top byte of the window back as the index.
// Bytes that end where a no-access page begins.
class FencedBlock {
public:
    // Takes enough pages for the block plus one, and bars access to the last. For 1024 bytes that
    // is two pages, and the block starts at byte 3072 of the first, so that reading one byte past
    // its end faults. Reading just before its start does not.
    explicit FencedBlock(size_t bytes) {
        const size_t page = 4096, pages = (bytes + page - 1) / page + 1;
        base_ = (uint8_t*)VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        // VirtualProtect fails if it is given no place to store the old protection, so the
        // variable is needed though its value is not used.
        DWORD old;
        if (base_) VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        // A failed allocation leaves data_ null, which the test must check before it uses the
        // block.
        data_ = base_ ? base_ + (pages - 1) * page - bytes : nullptr;
    }
    // MEM_RELEASE requires a size of 0 and the base address of the reservation; data_ would not
    // do, as it points into the middle.
    ~FencedBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
    // A copy would release the same pages a second time in its destructor.
    FencedBlock(const FencedBlock&) = delete;
    FencedBlock& operator=(const FencedBlock&) = delete;
    template <typename T>
    T* as() const { return reinterpret_cast<T*>(data_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

TEST(RowConversion, ThirtyTwoBitGreyReadsTablesWithinTheirEntries) {
    // The 16-bit table has four 16-bit words per entry, hence 65536 * 8 bytes. Both sizes are
    // exact, so an index of 256 or 65536 already touches the barred page.
    FencedBlock small(256 * sizeof(RGBQUAD)), large(65536 * 8);
    RGBQUAD* lut = small.as<RGBQUAD>();
    uint16_t* lut16 = large.as<uint16_t>();
    ASSERT_TRUE(lut && lut16);
    RGBQUAD ramp[256];
    // The same grey ramp serves twice: lut, against the fence, is the source table under test, and
    // ramp, in ordinary memory, is the destination palette. With 256 entries a grey level maps
    // back to its own index.
    for (int i = 0; i < 256; ++i) ramp[i] = lut[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
    for (int i = 0; i < 65536; ++i)
        for (int k = 0; k < 4; ++k) lut16[4 * i + k] = (uint16_t)i;
    struct {
        bool small, large;  // tables given (both: the 16-bit one is read)
        uint32_t flags;
        int low, high;
        int top;  // the window's top bit: the index is its top 8 bits
    } cases[] = {
        {true, false, 0, -1, -1, 31},
        {false, true, 0, -1, -1, 31},
        {true, true, 0, -1, -1, 31},
        {true, false, ROWCONV_SRC_WINDOW, 4, 27, 27},
        {false, true, ROWCONV_SRC_WINDOW, 0, 30, 30},
        {true, false, ROWCONV_SRC_WINDOW, 8, 15, 15},
    };
    // All ones reach the last entry of a table, where an index one too large would show, and 0 the
    // first. 0x7FFF0001 has bit 31 clear and bit 30 set, which tells the window 0..30 apart from
    // the whole sample.
    const uint32_t samples[] = {0xFFFFFFFFu, 0x80000000u, 0x12345678u, 0x00FEDCBAu, 0x7FFF0001u, 0};
    for (int depth : {8, 4}) {
        for (const auto& c : cases) {
            uint32_t row[6];
            // The conversion overwrites its input, so each case starts from a fresh copy and the
            // expected levels are computed from samples.
            memcpy(row, samples, sizeof row);
            // The call runs under the exception guard because a read past a table ends in an
            // access violation on the barred page. The assertion on the status comes before any
            // output byte is looked at.
            const int status = seh_guarded_result<int>([&] {
                return convert_row_buffer(reinterpret_cast<uint8_t*>(row), 6, 32, depth, 2, 0,
                                          c.small ? lut : nullptr, ramp, c.large ? lut16 : nullptr,
                                          ROWCONV_SRC_GRAY | c.flags, c.low, c.high, 0, nullptr);
            });
            ASSERT_EQ(1, status) << "depth " << depth << " window " << c.low << ".." << c.high;
            const uint8_t* out = reinterpret_cast<const uint8_t*>(row);
            for (int j = 0; j < 6; ++j) {
                // Moves the top bit of the window to bit 7 and keeps eight bits. For 0x12345678
                // and the window 4..27 that is (0x12345678 >> 20) & 0xFF = 0x23; for 8..15 it is
                // 0x56.
                const uint32_t level = (samples[j] >> (c.top - 7)) & 0xFF;
                // The ramp's nearest entry among the first 2^depth of the palette.
                const uint32_t want = depth == 8 ? level : std::min<uint32_t>(level, 15);
                // At 4 bits the even pixel is in the high half of the byte and the odd pixel in
                // the low half.
                const uint32_t got = depth == 8 ? out[j] : (out[j / 2] >> (j % 2 ? 0 : 4)) & 0xF;
                EXPECT_EQ(want, got) << "sample " << std::hex << samples[j] << " window " << std::dec << c.low
                                     << ".." << c.high << " depth " << depth;
            }
        }
    }
}

TEST(RowConversion, GreyWindowClamp) {
    // Takes the row by value and returns the clamped copy, so each expectation stands alone. The
    // arguments are high bit, then low bit, then margin. In the window 4..11 a margin of 100 acts
    // as 64, a quarter of its 256 levels: 0x0FF0 holds 255 there and comes down to 191, giving
    // 0x0BF0, and 0x0013 rises from 1 to 64, giving 0x0403.
    auto clamp = [](std::vector<uint16_t> row, int high, int low, int margin) {
        EXPECT_EQ(clamp_gray_window(row.data(), 16, (int)row.size(), high, low, margin), 1);
        return row;
    };
    // Window 0..11: no lower limit; bits 0-11 above 4095 - 16 come down to it, bits 12-15 stay.
    EXPECT_EQ(clamp({0xAFFF, 0x0FF0, 0x0005}, 11, 0, 16), (std::vector<uint16_t>{0xAFEF, 0x0FEF, 0x0005}));
    // A margin of 0 puts the upper limit at 4095, the largest value the window can hold, so
    // nothing changes.
    EXPECT_EQ(clamp({0xAFFF, 0x0005}, 11, 0, 0), (std::vector<uint16_t>{0xAFFF, 0x0005}));
    // Window 4..15: bits 4-15 below 100 << 4 rise to it; no upper limit; bits 0-3 stay.
    EXPECT_EQ(clamp({0x0013, 0xFFFF, 0x0650}, 15, 4, 100), (std::vector<uint16_t>{0x0643, 0xFFFF, 0x0650}));
    // Window 4..11: both limits lie in bits 4-11 (64 << 4 and (255 - 64) << 4);
    // the bits below and above the window never change.
    EXPECT_EQ(clamp({0x0FF0, 0xAFF3, 0x0013, 0x5809}, 11, 4, 100),
              (std::vector<uint16_t>{0x0BF0, 0xABF3, 0x0403, 0x5809}));
    // One reason to refuse per call: no row, a sample depth other than 16, a high bit above bit
    // 15, and a low bit above the high bit.
    uint16_t s[1] = {0};
    EXPECT_EQ(clamp_gray_window(nullptr, 16, 1, 11, 0, 4), -13);
    EXPECT_EQ(clamp_gray_window(s, 12, 1, 11, 0, 4), -13);
    EXPECT_EQ(clamp_gray_window(s, 16, 1, 16, 0, 4), -13);
    EXPECT_EQ(clamp_gray_window(s, 16, 1, 4, 11, 4), -13) << "low bit above the high bit";
}

TEST(RowConversion, OrderFiveRoundTripIsNotLossless) {
    uint8_t pixel[3] = {10, 200, 30};
    apply_order5_matrix_8(pixel, 1);
    // The last component comes back as 29 and not 30, because both directions round to whole
    // bytes. Code that converts to order 5 and back must not expect equal pixels.
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), (std::vector<uint8_t>{31, 176, 86}));
    apply_order5_inverse_8(pixel, 1);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), (std::vector<uint8_t>{10, 200, 29}));
    // The call with a count of 0 has to leave the pixel alone, as the round trip below starts from
    // the same values. Pure full-scale blue survives that round trip exactly, which says nothing
    // about other colours.
    uint16_t wide[3] = {65535, 0, 0};
    apply_order5_matrix_16(wide, 0);
    EXPECT_EQ(wide[0], 65535) << "a count of 0 does nothing";
    apply_order5_matrix_16(wide, 1);
    apply_order5_inverse_16(wide, 1);
    EXPECT_EQ(std::vector<uint16_t>(wide, wide + 3), (std::vector<uint16_t>{65535, 0, 0}));
}
