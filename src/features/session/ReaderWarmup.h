#pragma once
// Starts the web engine of the readers before the first of them is made. Starting it holds the
// GUI thread for most of a second, over a second on one processor, in one piece that cannot be
// split (it waits for the engine's helper processes) and that only the GUI thread can do: the app
// does it as it starts, before any of its windows is shown, so that no window waits through it.
namespace ReaderWarmup {

// Before the application object exists: has the engine describe its pages to assistive technology
// while that is active. What the user set in the environment stays.
void prepare();

// Starts the engine and a page renderer now. Does nothing once started.
void start();
// Whether the engine was started.
bool isStarted();

} // namespace ReaderWarmup
