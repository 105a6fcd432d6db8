// The view-perspective algebra and the quarter-wave sine table.
#include "src/kernel/c/krn/common/viewperspective.h"

namespace {

const int kInvalidImage = -2;  // "Invalid image": a null bitmap

// Each code as (flip, angle, mirror) from code 1: the stored image of the code
// is the seen image flipped when flip is set, then turned clockwise by angle;
// code 2 is a mirror, written as flip + 180 when the pair is composed.
struct CodeSteps {
    int32_t flip;
    int32_t angle;
    int32_t mirror;
};
const CodeSteps kFromCode1[9] = {
    {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 180, 0}, {1, 0, 0}, {1, 90, 0}, {0, 90, 0}, {1, 270, 0}, {0, 270, 0},
};
// What a code subtracts from the angle when it is the destination, and whether
// it then toggles the flip and negates the angle.
const int32_t kDestinationAngle[9] = {0, 0, 180, 180, 0, 90, 90, 270, 270};
const bool kDestinationFlips[9] = {false, false, true, false, true, true, false, true, false};

// The three tables below are indexed by the code itself, so entry 0 only pads. Quarter turns run
// in two rings, 1, 6, 3, 8 and 2, 7, 4, 5, so four turns restore any code.
const int32_t kQuarterTurn[9] = {0, 6, 7, 8, 5, 2, 3, 4, 1};
// Flipping and mirroring pair the codes off, so doing either twice gives the first code back: 6
// flips to 7 and 7 to 6.
const int32_t kFlipped[9] = {0, 4, 3, 2, 1, 8, 7, 6, 5};
const int32_t kMirrored[9] = {0, 2, 1, 4, 3, 6, 5, 8, 7};

// The null test has to come before StructSize is read. The public functions run this check first,
// so a bad bitmap is reported ahead of any bad argument.
int check_bitmap(const BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return KERNEL_SUCCESS;
}

// The seen image's size of a bitmap: its stored size, exchanged when transposed.
void seen_size(const BitmapHandle* bitmap, int32_t* width, int32_t* height) {
    bool transposed = view_perspective_transposed(bitmap->ViewPerspective);
    *width = transposed ? bitmap->Height : bitmap->Width;
    *height = transposed ? bitmap->Width : bitmap->Height;
}

// The table, computed once at compile time: the compiler folds sin exactly, so
// every build holds the same values.
struct SineTable {
    int32_t entries[QUARTER_WAVE_ENTRIES];
};
constexpr SineTable make_sine_table() {
    SineTable t{};
    const double kRadiansPerHundredth = 3.14159265358979323846 / 18000.0;
    // Entry i is the sine of i hundredths of a degree scaled by 16384 and rounded to nearest, so
    // 3000 (30 degrees) holds 8192.
    for (int32_t i = 0; i < QUARTER_WAVE_ENTRIES; ++i)
        t.entries[i] = (int32_t)__builtin_floor(16384.0 * __builtin_sin(i * kRadiansPerHundredth) + 0.5);
    t.entries[QUARTER_WAVE_ENTRIES - 1] = 16384;
    return t;
}
constexpr SineTable kSine = make_sine_table();
// The lookups below read index 9000 for a right angle, so the table must reach that far; a shorter
// one fails to compile here.
static_assert(kSine.entries[0] == 0 && kSine.entries[9000] == 16384 && kSine.entries[3000] == 8192,
              "the quarter-wave table's fixed points");

// Brings any angle into 0 to 36000. The remainder keeps the sign of the dividend, so -4500 stays
// -4500 and becomes 31500 after the addition. 36000 itself passes unchanged, and both lookups
// accept it.
int32_t normalise_hundredths(int32_t angle) {
    if (angle >= 0 && angle <= 36000) return angle;
    int32_t a = angle % 36000;
    return a < 0 ? a + 36000 : a;
}

}  // namespace

// Gives the flip and the clockwise angle, flip first, that carry a position in the image stored as
// from to the image stored as to. angle is required and flip may be null; on failure neither is
// written. From 2 to 1 the sums give flip 1 and angle 180, which together reverse only x.
int view_perspective_delta(int32_t from, int32_t to, int32_t* flip, int32_t* angle) {
    if (!view_perspective_valid(from) || !view_perspective_valid(to) || !angle) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t f = kFromCode1[from].flip;
    int32_t a = kFromCode1[from].angle - kDestinationAngle[to];
    // A flip reverses the sense of a turn, so taking out a flipped destination also negates the
    // angle gathered so far.
    if (kDestinationFlips[to]) {
        f ^= 1;
        a = -a;
    }
    // A mirror equals a flip and a half turn. The half turn combines with the other steps in any
    // order, so it can be added last, and its sign disappears in the reduction to 0 to 359.
    if (kFromCode1[from].mirror) {
        if (f == 0) {
            f = 1;
            a -= 180;
        } else {
            f = 0;
            a += 180;
        }
    }
    a %= 360;
    if (a < 0) a += 360;
    if (flip) *flip = f;
    *angle = a;
    return KERNEL_SUCCESS;
}

// width and height are the stored size in the from perspective. A null pointer or a code that is
// not valid leaves the point as it was and still returns success.
int map_point_between_perspectives(int32_t from, int32_t width, int32_t height, int32_t to, int32_t* x, int32_t* y) {
    int32_t flip = 0, angle = 0;
    if (!x || !y || view_perspective_delta(from, to, &flip, &angle) != KERNEL_SUCCESS) return KERNEL_SUCCESS;
    int32_t px = *x, py = *y;
    // The flip must precede the turn, as the delta is composed in that order.
    if (flip) py = height - 1 - py;
    switch (angle) {
    // The turned image is height pixels wide, so x is measured from height: with height 50, point
    // (0, 0) goes to (49, 0).
    case 90: *x = height - 1 - py; *y = px; break;
    case 180: *x = width - 1 - px; *y = height - 1 - py; break;
    case 270: *x = py; *y = width - 1 - px; break;
    default: *x = px; *y = py; break;
    }
    return KERNEL_SUCCESS;
}

// Right and bottom are exclusive edges, so they are subtracted from the size without the 1 that
// points need, and opposite edges trade places to keep left below right. With width 10 and a half
// turn, left 2 and right 5 become 5 and 8.
int map_rect_between_perspectives(int32_t from, int32_t width, int32_t height, int32_t to, RECT* rect) {
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t flip = 0, angle = 0;
    if (view_perspective_delta(from, to, &flip, &angle) != KERNEL_SUCCESS) return KERNEL_SUCCESS;
    if (flip) SetRect(rect, rect->left, height - rect->bottom, rect->right, height - rect->top);
    RECT r = *rect;
    switch (angle) {
    case 90: SetRect(rect, height - r.bottom, r.left, height - r.top, r.right); break;
    case 180: SetRect(rect, width - r.right, height - r.bottom, width - r.left, height - r.top); break;
    case 270: SetRect(rect, r.top, width - r.right, r.bottom, width - r.left); break;
    default: break;
    }
    return KERNEL_SUCCESS;
}

int V_MapBitmapPoint(const BitmapHandle* bitmap, int32_t to, int32_t* x, int32_t* y) {
    int status = check_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    if (!x || !y) return KERNEL_ERROR_INVALID_PARAMETER;
    // Equal codes return before any validity test, so this succeeds even for a code outside the
    // valid range.
    if (bitmap->ViewPerspective == to) return KERNEL_SUCCESS;
    return map_point_between_perspectives(bitmap->ViewPerspective, bitmap->Width, bitmap->Height, to, x, y);
}

int V_MapBitmapRect(const BitmapHandle* bitmap, int32_t to, RECT* rect) {
    int status = check_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap->ViewPerspective == to) return KERNEL_SUCCESS;
    return map_rect_between_perspectives(bitmap->ViewPerspective, bitmap->Width, bitmap->Height, to, rect);
}

// The opposite direction to V_MapBitmapPoint: the point arrives in from and leaves in the bitmap's
// own perspective.
int V_PointToBitmapPerspective(const BitmapHandle* bitmap, int32_t from, int32_t* x, int32_t* y) {
    int status = check_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    if (!x || !y) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap->ViewPerspective == from) return KERNEL_SUCCESS;
    int32_t wv, hv;
    seen_size(bitmap, &wv, &hv);
    bool transposed = view_perspective_transposed(from);
    // The mapping needs the size as stored in from, so the seen size is exchanged again when from
    // is transposed.
    return map_point_between_perspectives(from, transposed ? hv : wv, transposed ? wv : hv, bitmap->ViewPerspective,
                                          x, y);
}

int rect_to_bitmap_perspective(const BitmapHandle* bitmap, RECT* rect) {
    int status = check_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap->ViewPerspective == 1) return KERNEL_SUCCESS;
    int32_t wv, hv;
    seen_size(bitmap, &wv, &hv);
    // Code 1 stores the image as seen, so the seen size serves directly as the source size.
    return map_rect_between_perspectives(1, wv, hv, bitmap->ViewPerspective, rect);
}

int rotate_view_perspective(int32_t code) {
    return view_perspective_valid(code) ? kQuarterTurn[code] : KERNEL_ERROR_INVALID_PARAMETER;
}

// A code that is not valid comes back unchanged, whereas rotate_view_perspective answers it with
// an error.
int32_t flipped_view_perspective(int32_t code) { return view_perspective_valid(code) ? kFlipped[code] : code; }

int32_t mirrored_view_perspective(int32_t code) { return view_perspective_valid(code) ? kMirrored[code] : code; }

// Turns the seen image clockwise by changing the code alone; the stored rows, Width and Height
// stay put. Negative angles wrap, so -90 becomes 270 and takes three quarter turns.
int V_RotateBitmapViewPerspective(BitmapHandle* bitmap, int32_t angleDegrees) {
    int status = check_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    int32_t a = angleDegrees % 360;
    if (a < 0) a += 360;
    // Whole turns succeed here before the bitmap's code is checked.
    if (a == 0) return KERNEL_SUCCESS;
    if (a % 90 != 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // A code outside 1..8 cannot be turned; the bitmap keeps it.
    if (!view_perspective_valid(bitmap->ViewPerspective)) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t code = bitmap->ViewPerspective;
    for (int32_t turns = a / 90; turns > 0; --turns) code = kQuarterTurn[code];
    bitmap->ViewPerspective = code;
    // Quarter and three-quarter turns exchange the seen axes, so the resolutions change places; a
    // half turn keeps them.
    if (a != 180) {
        int32_t x = bitmap->XResolution;
        bitmap->XResolution = bitmap->YResolution;
        bitmap->YResolution = x;
    }
    return KERNEL_SUCCESS;
}

int flip_view_perspective(BitmapHandle* bitmap) {
    // The public wrappers never reach this result, because check_bitmap reports a null bitmap
    // first with its own status.
    if (!bitmap) return kInvalidImage;
    bitmap->ViewPerspective = flipped_view_perspective(bitmap->ViewPerspective);
    return KERNEL_SUCCESS;
}

int mirror_view_perspective(BitmapHandle* bitmap) {
    if (!bitmap) return kInvalidImage;
    bitmap->ViewPerspective = mirrored_view_perspective(bitmap->ViewPerspective);
    return KERNEL_SUCCESS;
}

int V_FlipBitmapViewPerspective(BitmapHandle* bitmap) {
    int status = check_bitmap(bitmap);
    return status == KERNEL_SUCCESS ? flip_view_perspective(bitmap) : status;
}

int V_MirrorBitmapViewPerspective(BitmapHandle* bitmap) {
    int status = check_bitmap(bitmap);
    return status == KERNEL_SUCCESS ? mirror_view_perspective(bitmap) : status;
}

const int32_t* quarter_wave_sine_table() { return kSine.entries; }

// Folds the four quadrants onto the stored quarter: 15000 reads entry 3000 for 8192, and 21000
// reads the same entry negated.
int32_t sin_hundredths(int32_t angle) {
    int32_t a = normalise_hundredths(angle);
    if (a <= 9000) return kSine.entries[a];
    if (a <= 18000) return kSine.entries[18000 - a];
    if (a <= 27000) return -kSine.entries[a - 18000];
    return -kSine.entries[36000 - a];
}

// Reads the sine table from its far end, as the cosine of an angle is the sine of 9000 less it:
// 6000 reads entry 3000 for 8192, and 12000 gives -8192.
int32_t cos_hundredths(int32_t angle) {
    int32_t a = normalise_hundredths(angle);
    if (a <= 9000) return kSine.entries[9000 - a];
    if (a <= 18000) return -kSine.entries[a - 9000];
    if (a <= 27000) return -kSine.entries[27000 - a];
    return kSine.entries[a - 27000];
}
