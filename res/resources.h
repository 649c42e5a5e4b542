// The pictures stored with the program, embedded from res/ at build time.
#pragma once

#include <cstddef>

extern const unsigned char kBannerJpeg[];  // banner.jpg: 117 by 62, baseline
extern const std::size_t kBannerJpegSize;
extern const unsigned char kIconPng[];  // tarnwick.png: 32 by 32
extern const std::size_t kIconPngSize;
