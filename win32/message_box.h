// The program's message boxes: the system's own box, laid out again as it comes up so that it
// is centred over its owner (the dialog; the screen when there is none), wide enough for its
// caption, and with every line of its text on one line of the box (a box that wraps a long
// line again would break the help's layout).
//
// Threading: on any thread with a message loop of its own; the box is modal to its owner.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace orvan::win32 {

// MessageBoxA(owner, text, caption, type), laid out as above; returns what MessageBoxA does.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

// The width in pixels that a window caption of `text` takes in the system's caption font, with
// the caption's close button and the frame.
int CaptionRoom(const std::string& text);

}  // namespace orvan::win32
