#pragma once
// Starts the web engine of the readers before the first of them is made. Starting it holds the
// GUI thread for most of a second and adds the engine's memory for the rest of the process, so it
// is done when nobody waits on the app or a session is near, never at start-up, and the first
// reader is then made at once.
namespace ReaderWarmup {

// Starts the engine and a page renderer on a later turn of the event loop, so whatever was just
// shown is drawn first. Does nothing once started.
void start();
bool isStarted();

} // namespace ReaderWarmup
