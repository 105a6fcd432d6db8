// Curves to Bezier point lists: basis matrices, the cardinal conversion, natural
// and periodic spline coefficients and the front end on a curve description.
#include "src/kernel/c/dis/common/bezier.h"
#include <cmath>
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

const char* const kTag = "bezier.cpp";

// Rounds toward zero and saturates, because converting an out-of-range double or a NaN to an
// integer is undefined: -2.7 gives -2, 3e9 gives 2147483647 and NaN gives 0.
int32_t truncate_coordinate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 0x7FFFFFFF;
    if (v <= -2147483648.0) return (int32_t)0x80000000u;
    return (int32_t)v;
}

// Output of the conversions: truncated points, or the doubles before truncation.
struct PointWriter {
    POINT* out;
    void put(int32_t i, double x, double y) const {
        out[i].x = truncate_coordinate(x);
        out[i].y = truncate_coordinate(y);
    }
    void put(int32_t i, const POINT& p) const { out[i] = p; }
};
// Has the same `put` members as PointWriter, so the templates below serve both outputs. Point i
// fills out[2 * i] and out[2 * i + 1], so the caller needs two doubles per point.
struct ValueWriter {
    double* out;
    void put(int32_t i, double x, double y) const {
        out[2 * i] = x;
        out[2 * i + 1] = y;
    }
    void put(int32_t i, const POINT& p) const { put(i, (double)p.x, (double)p.y); }
};

bool cardinal_arguments_ok(const void* out, const int32_t* outCount, const POINT* points, int32_t count, double tension,
                           uint32_t closingMode) {
    if (!out || !outCount || !points || !std::isfinite(tension)) return false;
    if (closingMode > CURVE_OPEN_WRAPPED || count > CURVE_MAX_POINTS) return false;
    return count >= (closingMode == CURVE_OPEN ? 4 : 3);
}

template <typename Writer>
int cardinal_points(const Writer& w, int32_t* outCount, const POINT* P, int32_t n, double tension,
                    uint32_t closingMode) {
    double C[16], invB[16], M[16];
    cardinal_basis(C, tension);
    inverse_bezier_basis(invB);
    matrix_product_4x4(M, invB, C);
    const double* r1 = M + 4;
    const double* r2 = M + 8;

    int32_t segments, first;  // window of segment j: P[j + first] .. P[j + first + 3], modulo n
    // The open form runs from P[1] to P[n - 2], as the end points only shape the tangents. The
    // closed form starts and ends at P[1]. The default form starts one window earlier, so it runs
    // from P[0] to P[n - 1] and borrows the missing neighbour from the opposite end.
    switch (closingMode) {
        case CURVE_OPEN:
            segments = n - 3;
            first = 0;
            break;
        case CURVE_CLOSED:
            segments = n;
            first = 0;
            break;
        default:
            segments = n - 1;
            first = -1;
            break;
    }
    // The remainder of a negative index is negative in C++, hence the second step: with n = 5,
    // index -1 becomes (-1 + 5) % 5 = 4.
    auto at = [P, n](int32_t i) -> const POINT& { return P[((i % n) + n) % n]; };
    w.put(0, at(first + 1));
    for (int32_t j = 0; j < segments; ++j) {
        const POINT& q0 = at(j + first);
        const POINT& q1 = at(j + first + 1);
        const POINT& q2 = at(j + first + 2);
        const POINT& q3 = at(j + first + 3);
        auto apply = [&](const double* m, double* x, double* y) {
            *x = (double)q0.x * m[0] + (double)q1.x * m[1] + (double)q2.x * m[2] + (double)q3.x * m[3];
            *y = (double)q0.y * m[0] + (double)q1.y * m[1] + (double)q2.y * m[2] + (double)q3.y * m[3];
        };
        double x, y;
        apply(r1, &x, &y);
        w.put(1 + 3 * j, x, y);
        apply(r2, &x, &y);
        w.put(2 + 3 * j, x, y);
        // The end point is copied from the input, not computed, and serves as the start of the
        // next segment.
        w.put(3 + 3 * j, q2);
    }
    *outCount = 1 + 3 * segments;
    return KERNEL_SUCCESS;
}

bool coefficients_ok(const SplineCoefficients* set, int32_t least) {
    return set && set->StructSize == SPLINE_COEFFICIENTS_SIZE && set->Records && set->Count >= least &&
           set->Count <= CURVE_MAX_POINTS;
}

// Solves x and y as two independent splines over a parameter that advances by 1 per point, then
// turns each cubic into three more Bezier points. The count stays 0 unless both solutions succeed.
template <typename Writer>
int spline_points(const Writer& w, int32_t* outCount, const POINT* points, int32_t n, uint32_t closingMode) {
    *outCount = 0;
    SplineSegment* xs = (SplineSegment*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, n, sizeof(SplineSegment), kTag);
    SplineSegment* ys = (SplineSegment*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, n, sizeof(SplineSegment), kTag);
    if (!xs || !ys) {
        kernel_free(KERNEL_MEMORY_HEAP, xs);
        kernel_free(KERNEL_MEMORY_HEAP, ys);
        return KERNEL_ERROR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        // The solvers read only `a` and fill in the other coefficients.
        xs[i].a = points[i].x;
        ys[i].a = points[i].y;
    }
    SplineCoefficients x = {SPLINE_COEFFICIENTS_SIZE, n, xs}, y = {SPLINE_COEFFICIENTS_SIZE, n, ys};
    int status;
    int32_t segments;
    if (closingMode == CURVE_OPEN) {
        status = natural_spline_coefficients(&x);
        if (status == KERNEL_SUCCESS) status = natural_spline_coefficients(&y);
        segments = n - 1;
    } else {
        status = periodic_spline_coefficients(&x);
        if (status == KERNEL_SUCCESS) status = periodic_spline_coefficients(&y);
        segments = n;
    }
    if (status == KERNEL_SUCCESS) {
        w.put(0, xs[0].a, ys[0].a);
        for (int32_t i = 0; i < segments; ++i) {
            const SplineSegment& p = xs[i];
            const SplineSegment& q = ys[i];
            // For a + bt + ct^2 + dt^3 on 0..1 the control values are a, a + b/3, a + (2b + c)/3
            // and a + b + c + d. Coefficients 1, 3, 3, 1 give 1, 2, 4, 8.
            w.put(1 + 3 * i, (3 * p.a + p.b) / 3, (3 * q.a + q.b) / 3);
            w.put(2 + 3 * i, (p.b + p.b + p.c + 3 * p.a) / 3, (q.b + q.b + q.c + 3 * q.a) / 3);
            w.put(3 + 3 * i, p.b + p.a + p.c + p.d, q.b + q.a + q.c + q.d);
        }
        *outCount = 1 + 3 * segments;
    }
    kernel_free(KERNEL_MEMORY_HEAP, xs);
    kernel_free(KERNEL_MEMORY_HEAP, ys);
    return status;
}

bool spline_arguments_ok(const void* out, const int32_t* outCount, const POINT* points, int32_t count,
                         uint32_t closingMode) {
    if (!out || !outCount || !points || closingMode > CURVE_CLOSED || count > CURVE_MAX_POINTS) return false;
    // One point is enough for the open form: it has no segments and the output is that point
    // alone.
    return count >= (closingMode == CURVE_OPEN ? 1 : 3);
}

}  // namespace

// Rows run from the cubic term down to the constant, columns over the four points of a window. The
// last row picks the second point, where the segment starts; the row above gives the starting
// slope t(q2 - q0).
void cardinal_basis(double* out, double t) {
    const double m[16] = {-t, 2 - t, t - 2, t, 2 * t, t - 3, 3 - 2 * t, -t, -t, 0, t, 0, 0, 1, 0, 0};
    memcpy(out, m, sizeof m);
}

void bezier_basis(double* out) {
    const double m[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};
    memcpy(out, m, sizeof m);
}

// Maps power coefficients, cubic first, to control points. The second row, for example, gives the
// constant plus a third of the linear coefficient.
void inverse_bezier_basis(double* out) {
    const double third = 1.0 / 3.0, twoThirds = 2.0 / 3.0;
    const double m[16] = {0, 0, 0, 1, 0, 0, third, 1, 0, third, twoThirds, 1, 1, 1, 1, 1};
    memcpy(out, m, sizeof m);
}

void matrix_product_4x4(double* out, const double* a, const double* b) {
    // The local result lets `out` be the same array as `a` or `b`.
    double r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double v = 0.0;
            for (int k = 0; k < 4; ++k) v += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = v;
        }
    memcpy(out, r, sizeof r);
}

// On rejected arguments *outCount is left as it was, unlike in the spline functions, which set it
// to 0. The output needs room for 1 + 3 * segments points.
int curve_to_points(POINT* out, int32_t* outCount, const POINT* points, int32_t count, double tension,
                    uint32_t closingMode) {
    if (!cardinal_arguments_ok(out, outCount, points, count, tension, closingMode))
        return KERNEL_ERROR_INVALID_PARAMETER;
    return cardinal_points(PointWriter{out}, outCount, points, count, tension, closingMode);
}

int curve_to_values(double* out, int32_t* outCount, const POINT* points, int32_t count, double tension,
                    uint32_t closingMode) {
    if (!cardinal_arguments_ok(out, outCount, points, count, tension, closingMode))
        return KERNEL_ERROR_INVALID_PARAMETER;
    return cardinal_points(ValueWriter{out}, outCount, points, count, tension, closingMode);
}

// Solves c[i-1] + 4c[i] + c[i+1] = 3(a[i+1] - 2a[i] + a[i-1]) with c = 0 at both ends, by forward
// elimination and back substitution. The last record gets only its `c`, as no segment starts
// there. Values 0, 1, 0 give c = 0, -1.5, 0 and a first segment with b = 1.5 and d = -0.5, which
// reaches 1.
int natural_spline_coefficients(SplineCoefficients* set) {
    if (!coefficients_ok(set, 1)) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t n = set->Count, m = n - 1;
    SplineSegment* R = set->Records;
    // Three scratch arrays of n doubles in one block: alpha, mu, z.
    double* alpha = (double*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 3 * (uint32_t)n, sizeof(double), kTag);
    if (!alpha) return KERNEL_ERROR_INVALID_PARAMETER;
    double* mu = alpha + n;
    double* z = mu + n;
    for (int32_t i = 1; i < m; ++i) alpha[i] = 3 * (R[i + 1].a - 2 * R[i].a + R[i - 1].a);
    mu[0] = 0;
    z[0] = 0;
    for (int32_t i = 1; i < m; ++i) {
        // mu stays below 1/3, so this divisor stays above 3 and cannot vanish.
        const double l = 4 - mu[i - 1];
        mu[i] = 1 / l;
        z[i] = (alpha[i] - z[i - 1]) / l;
    }
    R[m].c = 0;
    // Runs downward because each record needs the `c` of the one after it.
    for (int32_t j = m - 1; j >= 0; --j) {
        R[j].c = z[j] - mu[j] * R[j + 1].c;
        R[j].d = (R[j + 1].c - R[j].c) / 3;
        R[j].b = (R[j + 1].a - R[j].a) - (2 * R[j].c + R[j + 1].c) / 3;
    }
    kernel_free(KERNEL_MEMORY_HEAP, alpha);
    return KERNEL_SUCCESS;
}

int periodic_spline_coefficients(SplineCoefficients* set) {
    // The cyclic system D[i-1] + 4 D[i] + D[i+1] = 3 (a[i+1] - a[i-1]) needs three points.
    if (!coefficients_ok(set, 3)) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t n = set->Count, m = n - 1;
    SplineSegment* R = set->Records;
    // Four zero-filled scratch arrays of n doubles in one block: super-diagonal s,
    // corner column k, right side r, derivatives D.
    double* s = (double*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 4 * (uint32_t)n, sizeof(double), kTag);
    if (!s) return KERNEL_ERROR_INVALID_PARAMETER;
    double* k = s + n;
    double* r = k + n;
    double* D = r + n;
    // Wraps only past the end, so index -1 must not be passed; the predecessor of point 0 is
    // written a(m).
    auto a = [R, n](int32_t i) { return R[i % n].a; };
    // Row 0 divided by its diagonal 4. The s and k entries sit one place higher than their row:
    // s[i + 1] and k[i + 1] belong to row i, while r[i] is not shifted.
    s[1] = 0.25;
    k[1] = 0.25;
    r[0] = 0.75 * (a(1) - a(m));
    // The last row is reduced alongside the others: p is its diagonal, q its right side and f its
    // entry in the column being eliminated, at first the 1 that belongs to D[0].
    double p = 4, f = 1, q = 3 * (a(0) - a(m - 1));
    for (int32_t i = 1; i <= m - 1; ++i) {
        const double g = 1 / (4 - s[i]);
        s[i + 1] = g;
        k[i + 1] = -k[i] * g;
        q = q - r[i - 1] * f;
        r[i] = (3 * (a(i + 1) - a(i - 1)) - r[i - 1]) * g;
        p = p - k[i] * f;
        f = -f * s[i];
    }
    // In the last row, D[m - 1] has its own coefficient 1 plus the carried f. In row m - 1 the
    // neighbour is D[m] itself, so s[m] and k[m] add up. Values 0, 4, 0 give D[2] = -14.4 / 3.6 =
    // -4, then D[1] = 0 and D[0] = 4.
    q = q - (f + 1) * r[m - 1];
    r[m] = q;
    D[m] = q / (p - (s[m] + k[m]) * (f + 1));
    D[m - 1] = r[m - 1] - (s[m] + k[m]) * D[m];
    for (int32_t j = m - 2; j >= 0; --j) D[j] = r[j] - D[j + 1] * s[j + 1] - k[j + 1] * D[m];
    // Builds each cubic from its end values and end slopes; the last one runs back to point 0.
    // With values 0 and 4 and slopes 4 and 0, c = 4 and d = -4, so the end value is 0 + 4 + 4 - 4
    // = 4.
    for (int32_t i = 0; i <= m; ++i) {
        const double a0 = a(i), a1 = a(i + 1), d0 = D[i], d1 = D[(i + 1) % n];
        R[i].b = d0;
        R[i].c = 3 * (a1 - a0) - 2 * d0 - d1;
        R[i].d = 2 * (a0 - a1) + d0 + d1;
    }
    kernel_free(KERNEL_MEMORY_HEAP, s);
    return KERNEL_SUCCESS;
}

int spline_to_bezier_points(POINT* out, int32_t* outCount, const POINT* points, int32_t count, uint32_t closingMode) {
    // Cleared before validation so that a failed call reports no points; the pointer is tested
    // here because the check for null follows later.
    if (outCount) *outCount = 0;
    if (!spline_arguments_ok(out, outCount, points, count, closingMode)) return KERNEL_ERROR_INVALID_PARAMETER;
    return spline_points(PointWriter{out}, outCount, points, count, closingMode);
}

int spline_to_bezier_values(double* out, int32_t* outCount, const POINT* points, int32_t count, uint32_t closingMode) {
    if (outCount) *outCount = 0;
    if (!spline_arguments_ok(out, outCount, points, count, closingMode)) return KERNEL_ERROR_INVALID_PARAMETER;
    return spline_points(ValueWriter{out}, outCount, points, count, closingMode);
}

int curve_description_to_points(const CurveDescription* d, int32_t* outCount, POINT* out) {
    if (!d || !outCount) return KERNEL_ERROR_INVALID_PARAMETER;
    // Tested before any other field is read, and reported with a status of its own.
    if (d->StructSize != CURVE_DESCRIPTION_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    const int32_t n = d->Count;
    const uint32_t mode = d->ClosingMode;
    if (mode > CURVE_OPEN_WRAPPED) return KERNEL_ERROR_INVALID_PARAMETER;
    if (n < 3 && mode != CURVE_OPEN) return KERNEL_ERROR_INVALID_PARAMETER;
    if (n < 4 && mode == CURVE_OPEN && d->Kind == CURVE_CARDINAL) return KERNEL_ERROR_INVALID_PARAMETER;
    if (d->Kind != CURVE_CARDINAL && d->Kind != CURVE_SPLINE) return KERNEL_ERROR_INVALID_PARAMETER;
    // A count below 1 would index the point list at -1; a huge one overflows the output count.
    if (n < 1 || n > CURVE_MAX_POINTS) return KERNEL_ERROR_INVALID_PARAMETER;
    if (d->Kind == CURVE_CARDINAL && !std::isfinite(d->Tension)) return KERNEL_ERROR_INVALID_PARAMETER;
    // A null output asks only for the count, so a caller can size its buffer first; the point list
    // is not examined on this path.
    if (!out) {
        // These offsets are 1 + 3 * segments written out, and must change with the segment counts
        // above. Five cardinal points give 7 open, 16 closed and 13 in the wrapped form; an open
        // spline through them gives 13.
        static const int32_t offset[2][3] = {{-8, 1, -2}, {-2, 1, -2}};
        *outCount = 3 * n + offset[d->Kind == CURVE_SPLINE][mode];
        return KERNEL_SUCCESS;
    }
    if (d->Kind == CURVE_CARDINAL) return curve_to_points(out, outCount, d->Points, n, d->Tension, mode);
    return spline_to_bezier_points(out, outCount, d->Points, n, mode);
}
