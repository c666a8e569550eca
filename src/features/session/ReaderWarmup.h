#pragma once
// Starts the web engine of the readers before the first of them is made. Starting it holds the
// GUI thread for most of a second and adds the engine's memory for the rest of the process, so it
// is done when a session is near, never at start-up, and the first reader is then made at once.
namespace ReaderWarmup {

// Starts the engine and a page renderer on a later turn of the event loop, so whatever was just
// shown is drawn first. Does nothing once started.
void start();
// Starts the engine and the page renderer at once, for a session whose screens are about to show.
// Does nothing once started.
void startNow();
bool isStarted();

} // namespace ReaderWarmup
