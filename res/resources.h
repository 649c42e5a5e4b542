// The pictures stored with the program, embedded from res/ at build time.
#pragma once

#include <cstddef>

extern const unsigned char kBannerJpeg[];  // banner.jpg: 117 by 62, baseline
extern const std::size_t kBannerJpegSize;
// uninstall_banner.jpg: the same, saying that the translation is being
// removed (made from banner.jpg by scripts/uninstall-banner.sh)
extern const unsigned char kUninstallBannerJpeg[];
extern const std::size_t kUninstallBannerJpegSize;
extern const unsigned char kIconPng[];  // tarnwick.png: 32 by 32
extern const std::size_t kIconPngSize;
