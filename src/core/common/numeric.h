#pragma once
// Numeric helpers with Python semantics.
#include <cmath>
#include <cstdint>
#include <string>

namespace zelo::common {

// round(x) in Python 3: halves go to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline int64_t round_half_even(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

// round(x, ndigits) in Python 3 for display purposes (half to even on the
// scaled value).
double round_to(double x, int ndigits);

// repr(float) as Python writes it: shortest text that reads back exactly,
// always with a decimal point or exponent ("3.0", "0.1", "1e-05").
std::string py_float_repr(double x);

}  // namespace zelo::common
