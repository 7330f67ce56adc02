#pragma once

#include <array>
#include <cmath>

namespace qel
{

/** A 2 x 2 matrix of floats stored row by row: { m00, m01, m10, m11 }. Used for stereo
    rotations; all functions are pure and run on any thread. */
using Matrix2 = std::array<float, 4>;

/** The rotation R(angle) = { cos, -sin, sin, cos }, angle in radians. */
[[nodiscard]] inline Matrix2 SinCosMatrix(float angle) noexcept
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return { c, -s, s, c };
}

/** B x A: note that the second argument multiplies from the left. */
[[nodiscard]] inline Matrix2 MultiplyMatrix2(const Matrix2& a, const Matrix2& b) noexcept
{
    return { b[0] * a[0] + b[1] * a[2], b[0] * a[1] + b[1] * a[3],
             b[2] * a[0] + b[3] * a[2], b[2] * a[1] + b[3] * a[3] };
}

/** R(angle) x m: m rotated by a further angle. */
[[nodiscard]] inline Matrix2 RotateMatrix2(const Matrix2& m, float angle) noexcept
{
    return MultiplyMatrix2(m, SinCosMatrix(angle));
}

/** First row times a, second row times b. */
[[nodiscard]] inline Matrix2 ScaleMatrix2Rows(const Matrix2& m, float a, float b) noexcept
{
    return { m[0] * a, m[1] * a, m[2] * b, m[3] * b };
}

} // namespace qel
