// The radian forms of the trigonometric natives, which the boot library's
// short names (sin, cos, tan) compute with directly: one definition, so
// that both give the same bits.
#pragma once

namespace kez::natives {

// sine and cosine snap a residue below the double epsilon to an exact zero.
double sine_radians(double a);
double cosine_radians(double a);
// tangent gives the infinities at exactly plus and minus pi/2.
double tangent_radians(double a);

}  // namespace kez::natives
