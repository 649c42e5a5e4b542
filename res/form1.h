// The main window Form1 as designed: its frame, the banner picture Image1
// and the settings of the zip component ZipMaster. Built into the program
// and into the shell's test program.
#pragma once

#include "form_definition.h"
#include "resources.h"
#include "zip_settings.h"

// What the stored window definition holds: the window with its picture, and
// the zip component's settings.
struct TForm1Definition {
  shell::FormDefinition form;
  TZipMasterSettings ZipMaster;
};

inline const TForm1Definition kForm1Definition{
    .form =
        {
            .name = "Form1",
            .caption = "Quillmarsh",
            .border = shell::BorderStyle::kToolWindow,
            .left = 333,
            .top = 148,
            .client_width = 115,
            .client_height = 62,
            .color = shell::SystemColor::k3DLight,
            .font = {.name = "MS Sans Serif", .height = -11, .color = shell::SystemColor::kWindowText},
            .image = {.name = "Image1",
                      .left = 0,
                      .top = 0,
                      .width = 117,
                      .height = 62,
                      .jpeg = {kBannerJpeg, kBannerJpegSize},
                      .resource = "BANNER"},
            .icon_png = {kIconPng, kIconPngSize},
        },
    .ZipMaster =
        {
            .AddStoreSuffixes = AllStoreSuffixesButExt(),
            .AddStoreExts = "",
            .AddCompLevel = 9,
            .AddOptions = {},
            .Unattended = false,
            .Dll_Load = false,
            .DLLDirectory = "",
            .PasswordReqCount = 1,
            .Trace = false,
            .Verbose = false,
            .MaxVolumeSize = 0,
            .KeepFreeOnDisk1 = 0,
            .KeepFreeOnAllDisks = 0,
        },
};

// The window of an uninstall: Form1 with a banner that says the translation
// is being removed.
inline const TForm1Definition& UninstallForm1Definition() {
  static const TForm1Definition definition = [] {
    TForm1Definition d = kForm1Definition;
    d.form.image.jpeg = {kUninstallBannerJpeg, kUninstallBannerJpegSize};
    d.form.image.resource = "UNINSTALLBANNER";
    return d;
  }();
  return definition;
}
