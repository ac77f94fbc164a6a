// The program's own texts, byte for byte: every text the core puts in a label, the status line
// or a message box, and the placeholders of the model and version labels. The display form of
// a version number is VersionText (version_text.h).
#pragma once

#include <string_view>

namespace orvan::text {

inline constexpr std::string_view kCaption = "Orvan Aulo FW Update Tool v1.02";
inline constexpr std::string_view kSettingsFileName = "Orvan Aulo FW Update Tool.ini";

inline constexpr std::string_view kDetecting = "Detecting device..";
inline constexpr std::string_view kDetected = "Device detected!";
inline constexpr std::string_view kNotDetected = "Device not detected!";

inline constexpr std::string_view kNotCorrectModel = "Not correct model! Update failed.";
inline constexpr std::string_view kFileOpenFailed = "File open failed!";
inline constexpr std::string_view kFileIncorrect = "File incorrect!";
inline constexpr std::string_view kNotCorrectFile = "It is not correct file.";
// The dialogs with a trusted key (app/image_trust.h): an image it did not sign. The box goes on
// to say why and which key.
inline constexpr std::string_view kNotSignedByTrustedKey =
    "The file is not signed by the trusted key.";
inline constexpr std::string_view kUpdateCompleted = "Update completed!";
// 136 characters: the letters spaced out, the words three spaces apart.
inline constexpr std::string_view kUpdateFailed =
    " U P D A T E  F A I L E D ! ! ! \r\n\r\n P l e a s e   r e t r y   a g a i n ,\r\n"
    " a f t e r   r e c o n n e c t   t h e   U S B   c a b l e .";

inline constexpr std::string_view kNoSection = "0.00";   // the image lacks the section
inline constexpr std::string_view kNoVersion = "_.__";   // no valid version to show
inline constexpr std::string_view kNoModel = "___";      // no model to show
inline constexpr std::string_view kAuloModel = "Aulo";   // model code 3
inline constexpr std::string_view kUnknownModel = "??";  // any other device model code

inline constexpr std::string_view kStatusMain = "UI";
inline constexpr std::string_view kStatusSub = "RD";
inline constexpr std::string_view kStatusGps = "GPS";
inline constexpr std::string_view kStatusSound = "Sound data";

}  // namespace orvan::text
