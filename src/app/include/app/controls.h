// Control numbers of dialog template 102. The view interface addresses controls by them.
#pragma once

namespace orvan::ctl {

inline constexpr int kOpen = 1000;          // "Open"
inline constexpr int kFileName = 1001;      // read-only edit with the chosen file's name
inline constexpr int kStart = 1002;         // "Start FW Update"
inline constexpr int kProgress = 1003;      // progress bar
inline constexpr int kDeviceMain = 1006;    // device Main version
inline constexpr int kDeviceGps = 1007;     // device GPS version
inline constexpr int kFileMain = 1009;      // file Main version
inline constexpr int kDeviceSub = 1011;     // device Sub version
inline constexpr int kDeviceModel = 1012;   // device model
inline constexpr int kFileModel = 1016;     // file model
inline constexpr int kFileGps = 1019;       // file GPS version
inline constexpr int kFileSub = 1020;       // file Sub version
inline constexpr int kDeviceStatus = 1023;  // "Detecting device..", "Device detected!", ...
inline constexpr int kOverwrite = 1034;     // "FW Overwrite" check box
inline constexpr int kLogo = 1038;          // logo picture
inline constexpr int kStatusLine = -1;      // status line of the update run

}  // namespace orvan::ctl
