/*
 * Builds region records for the tests, reads them back and hands them to a host script for
 * checking. Masks, explicit rows and GDI regions go through the same builder sequence: start with
 * a frame, add a row's runs, end the row, and finish after the last one. Row copies boundaries out
 * of a record, and Same and Json rest on it. Cases gathers JSON text until Check writes it out,
 * while a listener compares kernel GDI object counts around each test.
 */
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/gdicount.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace regiontest {

namespace {
const char kScript[] = "tests/src/kernel/c/dis/common/region_ref.py";

// Every test of the program must leave as many kernel GDI objects alive as it
// found: Wine has no GDI quota, so a leak would not fail otherwise.
class GdiBalance : public ::testing::EmptyTestEventListener {
    int32_t live_ = 0;
    void OnTestStart(const ::testing::TestInfo&) override { live_ = gdi_object_counts().live; }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const int32_t now = gdi_object_counts().live;
        if (now != live_) ADD_FAILURE() << (now - live_) << " GDI objects made by the kernel outlive the test";
    }
};
// The initialiser runs during static initialisation, so the listener is registered before the
// tests start. The listener list takes ownership of the object.
const bool kBalanceChecked = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new GdiBalance);
    return true;
}();
}  // namespace

void Mask::fill(const RECT& r) {
    for (int32_t y = std::max<int32_t>(r.top, y0); y < std::min<int32_t>(r.bottom, y0 + h); ++y)
        for (int32_t x = std::max<int32_t>(r.left, x0); x < std::min<int32_t>(r.right, x0 + w); ++x)
            bits[(size_t)(y - y0) * w + (x - x0)] = 1;
}

BitmapRegion* FromMask(const Mask& mask) {
    const RECT frame = mask.frame();
    RegionBuilder builder;
    if (region_builder_start(&builder, &frame) != 1) return nullptr;
    for (int32_t y = mask.y0; y < mask.y0 + mask.h; ++y) {
        // The header has no step because each pass moves x itself, over one clear pixel or past a
        // whole run. Pixels 0 1 1 0 1 with x0 = 0 give the runs [1, 3) and [4, 5).
        for (int32_t x = mask.x0; x < mask.x0 + mask.w;) {
            if (!mask.at(x, y)) {
                ++x;
                continue;
            }
            int32_t s = x;
            while (x < mask.x0 + mask.w && mask.at(x, y)) ++x;
            region_builder_add_run(&builder, s, x);
        }
        if (region_builder_end_row(&builder) != 1) return nullptr;
    }
    region_builder_finish(&builder);
    return builder.region;
}

BitmapRegion* FromRows(int32_t top, const std::vector<std::vector<int32_t>>& rows) {
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (const auto& r : rows)
        if (!r.empty()) {
            left = std::min(left, r.front());
            right = std::max(right, r.back());
        }
    // Without a single boundary left is still INT32_MAX and right INT32_MIN, so the frame
    // collapses to zero width instead of being inverted.
    if (left > right) left = right = 0;
    const RECT frame = {left, top, right, top + (int32_t)rows.size()};
    RegionBuilder builder;
    if (region_builder_start(&builder, &frame) != 1) return nullptr;
    for (const auto& r : rows) {
        // Boundaries come in pairs of start and exclusive end, ascending within a row, since the
        // frame was taken from the first and last.
        for (size_t i = 0; i + 1 < r.size(); i += 2) region_builder_add_run(&builder, r[i], r[i + 1]);
        if (region_builder_end_row(&builder) != 1) return nullptr;
    }
    region_builder_finish(&builder);
    return builder.region;
}

std::vector<int32_t> Row(const BitmapRegion* region, int32_t y) {
    const int32_t* row;
    uint32_t n;
    // A failed lookup gives a row of odd length, which can't equal one made of start and end
    // pairs, so a comparison with expected boundaries fails.
    if (get_region_row(region, y, &row, &n) != 1) return {-814};
    return std::vector<int32_t>(row, row + n);
}

Mask RandomRects(uint32_t seed, const RECT& frame, int count) {
    Mask m(frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    uint32_t state = seed * 2654435761u + 12345;
    auto next = [&](int32_t n) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator have short periods and are shifted out. n must not be
        // zero, so the frame has to be at least 2 pixels wide and high for the halves below.
        return (int32_t)((state >> 8) % (uint32_t)n);
    };
    for (int i = 0; i < count; ++i) {
        const int32_t l = frame.left + next(m.w), t = frame.top + next(m.h);
        // With the frame {-10, -6, 90, 50} l lies in -10..89 and the width in 1..50, so the right
        // edge can reach 139; fill cuts it off.
        const RECT r = {l, t, l + 1 + next(m.w / 2), t + 1 + next(m.h / 2)};
        m.fill(r);
    }
    return m;
}

bool PictureMask(const std::string& picture, int threshold, Mask* mask, std::string* file) {
    pictures::Picture pic;
    if (!pictures::Load(picture, "gray", &pic)) return false;
    static int counter = 0;
    const std::string base = host::ScratchDir() + "/mask-" + std::to_string(counter++);
    if (!host::WriteFile(base + ".gray", pic.samples)) return false;
    std::string output;
    const std::string args = "mask " + host::Quote(base + ".gray") + " " + std::to_string(pic.width) + " " +
                             std::to_string(pic.height) + " " + std::to_string(threshold) + " " +
                             host::Quote(base + ".mask");
    if (reference::Run(kScript, args, &output) != 0) return false;
    *mask = Mask(0, 0, pic.width, pic.height);
    std::vector<uint8_t> bits;
    // The script must return one byte per pixel. On a mismatch *mask is already a blank mask,
    // while *file is still untouched.
    if (!host::ReadFile(base + ".mask", &bits) || bits.size() != mask->bits.size()) return false;
    mask->bits.swap(bits);
    *file = base + ".mask";
    return true;
}

std::vector<RECT> GdiRects(HRGN rgn) {
    // With a null buffer GetRegionData returns the size it needs, or 0 on failure, which the
    // header check turns into an empty list.
    const DWORD size = GetRegionData(rgn, 0, nullptr);
    std::vector<uint8_t> data(size);
    if (size < sizeof(RGNDATAHEADER) || GetRegionData(rgn, size, reinterpret_cast<RGNDATA*>(data.data())) != size)
        return {};
    const RGNDATA* d = reinterpret_cast<const RGNDATA*>(data.data());
    const RECT* r = reinterpret_cast<const RECT*>(d->Buffer);
    return std::vector<RECT>(r, r + d->rdh.nCount);
}

BitmapRegion* FromGdi(HRGN rgn) {
    RECT box;
    GetRgnBox(rgn, &box);
    Mask m(box.left, box.top, box.right - box.left, box.bottom - box.top);
    for (const RECT& r : GdiRects(rgn)) m.fill(r);
    return FromMask(m);
}

TestBitmap::TestBitmap(int32_t width, int32_t height, int32_t perspective) {
    // EXPECT is used because the return statement inside ASSERT does not compile in a constructor.
    EXPECT_EQ(1, V_InitBitmap(&h, 216, width, height, 8));
    h.ViewPerspective = perspective;
}

TestBitmap::~TestBitmap() {
    if (h.pRegion) free_region_record(h.pRegion);
}

::testing::AssertionResult Valid(const BitmapRegion* region, bool tightBounds) {
    char message[200];
    if (region_check_invariants(region, tightBounds ? 1 : 0, message, sizeof message)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "invariant broken: " << message;
}

::testing::AssertionResult Same(const BitmapRegion* a, const BitmapRegion* b) {
    if (!a || !b) return ::testing::AssertionFailure() << "null record";
    if (!EqualRect(&a->Bounds, &b->Bounds))
        return ::testing::AssertionFailure() << "bounds differ: " << Json(a) << " vs " << Json(b);
    for (int32_t y = a->Bounds.top; y < a->Bounds.bottom; ++y)
        if (Row(a, y) != Row(b, y)) return ::testing::AssertionFailure() << "row " << y << " differs";
    if (a->RowTableSize != b->RowTableSize || a->BoundaryDataSize != b->BoundaryDataSize)
        return ::testing::AssertionFailure() << "table sizes differ";
    return ::testing::AssertionSuccess();
}

std::string Json(const BitmapRegion* region) {
    if (!region) return "null";
    const RECT& b = region->Bounds;
    std::string s = "{\"bounds\":[" + std::to_string(b.left) + "," + std::to_string(b.top) + "," +
                    std::to_string(b.right) + "," + std::to_string(b.bottom) + "],\"rows\":[";
    bool firstRow = true;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        std::vector<int32_t> row = Row(region, y);
        // Blank rows are left out, and each row carries its y: rows {1, 3}, {}, {4, 6} from y = 2
        // give [[2,[1,3]],[4,[4,6]]].
        if (row.empty()) continue;
        s += (firstRow ? "[" : ",[") + std::to_string(y) + ",[";
        firstRow = false;
        for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + std::to_string(row[i]);
        s += "]]";
    }
    return s + "]}";
}

void Cases::Add(const std::string& op, const std::string& params, std::initializer_list<const BitmapRegion*> inputs,
                const BitmapRegion* output, const RECT& frame, const std::string& text) {
    // The label may be the params text itself, whose quotes would end the JSON string early. op
    // and params go in unescaped.
    std::string label = text;
    for (char& c : label)
        if (c == '"' || c == '\\') c = '\'';
    std::string s = count_++ ? ",\n" : "[\n";
    s += "{\"op\":\"" + op + "\",\"label\":\"" + label + "\",\"params\":" + (params.empty() ? "{}" : params) +
         ",\"frame\":[" + std::to_string(frame.left) + "," + std::to_string(frame.top) + "," +
         std::to_string(frame.right) + "," + std::to_string(frame.bottom) + "],\"inputs\":[";
    bool first = true;
    for (const BitmapRegion* r : inputs) {
        // Records become text here, so the caller may change or free them as soon as Add returns.
        s += (first ? "" : ",") + Json(r);
        first = false;
    }
    s += "],\"output\":" + Json(output) + "}";
    text_ += s;
}

void Cases::Check(const std::string& name) {
    ASSERT_GT(count_, 0u);
    const std::string file = host::ScratchDir() + "/" + name + ".json";
    // The closing bracket goes on a copy, so text_ stays open for further cases.
    const std::string text = text_ + "\n]\n";
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(text.begin(), text.end())));
    EXPECT_REFERENCE(kScript, "check " + host::Quote(file));
}

}  // namespace regiontest
