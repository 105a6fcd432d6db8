// Curves to Bezier point lists: a short list of integer points becomes the point
// list of a piecewise cubic Bezier curve as PolyBezier draws it, the start point
// followed by three points per segment (two control points and the end point).
//
// Two kinds of curve through given points:
// - a cardinal spline with a tension t, whose tangents come from the neighbouring
//   points (control points Q1 + t/3 (Q2 - Q0) and Q2 - t/3 (Q3 - Q1), formed as
//   inverse Bezier basis x cardinal basis applied to the window Q0..Q3);
// - an interpolating cubic spline with unit spacing through all points, natural
//   (second derivative 0 at both ends) when open, periodic when closed.
//
// Numeric contract: everything is worked in double precision in a fixed order of
// operations; each output coordinate is truncated toward zero to 32 bits (values
// beyond the 32-bit range saturate). The *_values forms give the same points
// before that truncation, as x, y pairs of doubles.
//
// Counts come from callers: a count too small for the closing mode, too large for
// a point list of 32-bit length, a NaN or infinite tension, or a closing mode
// the conversion does not know is refused (-13) before anything is written.
#pragma once
#include <windows.h>
#include <stdint.h>

#pragma pack(push, 4)
struct CurveDescription {
    uint32_t StructSize;  // 36
    uint32_t Kind;        // 0 a Bezier point list already; 1 cardinal spline; 2 interpolating spline
    int32_t Count;        // points
    POINT* Points;
    uint32_t FillMode;     // fill rule of a region built from the curve; not read here
    double Tension;        // kind 1
    uint32_t ClosingMode;  // 0, 1 or 2 (see curve_to_points)
    uint32_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(CurveDescription) == 36, "the curve description is 36 bytes");

const uint32_t CURVE_DESCRIPTION_SIZE = 36;

enum CurveKind : uint32_t {
    CURVE_BEZIER = 0,
    CURVE_CARDINAL = 1,
    CURVE_SPLINE = 2,
};

enum CurveClosing : uint32_t {
    CURVE_OPEN = 0,          // cardinal: n - 3 segments from P[1] to P[n-2]; spline: natural ends
    CURVE_CLOSED = 1,        // n segments, back to the start (cardinal from P[1], spline from P[0])
    CURVE_OPEN_WRAPPED = 2,  // cardinal only: n - 1 segments from P[0] to P[n-1], end tangents across the join
};

// The most points a curve may have: 3 n + 1 output points must fit 32 bits.
const int32_t CURVE_MAX_POINTS = (0x7FFFFFFF - 1) / 3;

// One coordinate of a spline: Count records {a, b, c, d}, record i the cubic
// a + b u + c u^2 + d u^3 of segment i for u in 0..1; a is the caller's.
struct SplineSegment {
    double a, b, c, d;
};
struct SplineCoefficients {
    uint32_t StructSize;  // 12
    int32_t Count;
    SplineSegment* Records;
};
static_assert(sizeof(SplineCoefficients) == 12, "the coefficient set is 12 bytes");
const uint32_t SPLINE_COEFFICIENTS_SIZE = 12;

// 4x4 matrices, 16 doubles row after row.
void cardinal_basis(double* out, double tension);
void bezier_basis(double* out);
void inverse_bezier_basis(double* out);
// out = a x b, each element 0.0 plus the four products a[i][k] b[k][j] in k order.
void matrix_product_4x4(double* out, const double* a, const double* b);

// The cardinal spline's Bezier list into out (room for 3 count + 1 points) and its
// point count: 1, or -13 for a null argument, a non-finite tension, a closing mode
// other than 0, 1 and 2, or a count below 4 (open) or 3 (closed, wrapped).
int curve_to_points(POINT* out, int32_t* outCount, const POINT* points, int32_t count, double tension,
                    uint32_t closingMode);
int curve_to_values(double* out, int32_t* outCount, const POINT* points, int32_t count, double tension,
                    uint32_t closingMode);

// b, c, d of every record of a coefficient set from its a values: 1; -13 for a
// null record pointer, a StructSize other than 12, a count below 1 (natural) or
// 3 (periodic), or scratch memory that cannot be had.
int natural_spline_coefficients(SplineCoefficients* set);
int periodic_spline_coefficients(SplineCoefficients* set);

// The interpolating spline's Bezier list (closing mode 0 natural, 1 periodic): 1;
// -13 for a null argument, another closing mode, a count below 1 (open) or 3
// (closed) or above CURVE_MAX_POINTS; -1 when memory fails. *outCount is 0 until
// the list is complete.
int spline_to_bezier_points(POINT* out, int32_t* outCount, const POINT* points, int32_t count, uint32_t closingMode);
int spline_to_bezier_values(double* out, int32_t* outCount, const POINT* points, int32_t count, uint32_t closingMode);

// The general front end: -13 null description or count pointer; -789 StructSize
// not 36; -13 for a closing mode other than 0..2, a count below 3 (closing modes
// 1, 2), below 4 (kind 1 open), below 1 or above CURVE_MAX_POINTS, a kind other
// than 1 and 2, or a non-finite tension of kind 1. A null output list gives the
// number of points the conversion produces (3n - 8, 3n + 1, 3n - 2 for kind 1 in
// closing modes 0, 1, 2; 3n - 2, 3n + 1, 3n - 2 for kind 2) and 1; otherwise the
// conversion's result (kind 2 refuses closing mode 2).
int curve_description_to_points(const CurveDescription* description, int32_t* outCount, POINT* out);
