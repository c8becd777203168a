#pragma once

// What a screen reader is told of the program's windows and message boxes. A top-level window
// made from a plain widget would be announced as a "filler" with no title; the directory and
// search windows are announced as windows, by their titles. Message boxes are announced as
// alerts, so that the reader speaks them as soon as they appear, and the web-site link as a
// link the reader can press.
namespace AccessibleWindows {

// Installs the description once; later calls do nothing.
void install();

} // namespace AccessibleWindows
