// A window as it is stored with the program: what any window shell needs to
// build it. The values are the designer's; a shell maps them onto its
// toolkit as closely as the toolkit allows.
#pragma once

#include <span>
#include <string_view>

namespace shell {

enum class BorderStyle {
  kToolWindow,  // small caption bar with a close button only, fixed size
};

// Colours by their role in the system's colour scheme.
enum class SystemColor {
  k3DLight,     // the light edge of 3D elements
  kWindowText,  // text in windows
};

struct FontDefinition {
  std::string_view name;
  int height = 0;  // negative: character height in pixels at 96 pixels per inch
  SystemColor color = SystemColor::kWindowText;
};

// A picture control showing a baseline JPEG.
struct ImageDefinition {
  std::string_view name;
  int left = 0, top = 0, width = 0, height = 0;
  std::span<const unsigned char> jpeg;
  std::string_view resource;  // the name of the Windows resource holding the same picture
};

struct FormDefinition {
  std::string_view name;
  std::string_view caption;
  BorderStyle border = BorderStyle::kToolWindow;
  int left = 0, top = 0;                     // screen position as designed
  int client_width = 0, client_height = 0;  // inside the frame
  SystemColor color = SystemColor::k3DLight;
  FontDefinition font;
  ImageDefinition image;
  std::span<const unsigned char> icon_png;  // the application icon, 32 by 32
};

}  // namespace shell
