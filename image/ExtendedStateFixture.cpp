// Not part of the image: code that uses SSE registers (a double) and x87
// registers (a long double, 80-bit on this fixture's Linux target), for the
// test that the image check finds both.
double Scale(double Value) { return Value * 1.5; }
long double ScaleExtended(long double Value) { return Value * 1.5L; }
