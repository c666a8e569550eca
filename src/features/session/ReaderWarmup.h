#pragma once
// Starts the web engine of the readers before the first of them is made. Starting it holds the
// GUI thread for most of a second, in one piece that cannot be split (it waits for the engine's
// helper process), and adds the engine's memory for the rest of the process, so it is done when
// nobody waits on the app or a session is near, never at start-up unless a session is due then,
// and the first reader is then made at once.
namespace ReaderWarmup {

enum class When {
    // On a later turn of the event loop, so whatever was just shown is drawn first.
    soon,
    // In this turn: before screens that must not be held up by it, as a session due right now.
    now,
};

// Starts the engine and then, on a later turn, a page renderer. Does nothing once started.
void start(When when = When::soon);
// Whether a start was asked for.
bool isStarted();

} // namespace ReaderWarmup
