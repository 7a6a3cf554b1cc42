#pragma once
// How many times slower than the plain tree a sanitizer tree runs the same
// code (ThreadSanitizer about 5 to 15 times, AddressSanitizer 2 to 3): the
// real-time bounds of end-to-end tests are multiplied by it, so that a
// bound that holds on the plain tree holds there too.
#if defined(__SANITIZE_THREAD__)
constexpr int TreeSlowness = 15;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int TreeSlowness = 3;
#else
constexpr int TreeSlowness = 1;
#endif
