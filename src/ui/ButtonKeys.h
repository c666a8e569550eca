#pragma once
// Return and Enter press the focused button, as Space does: on this desktop both keys activate
// the button that has the keyboard focus, whatever widget class draws it. Toggles (check boxes,
// radio buttons, the chosen segment of a switch) leave the keys to the window around them.
namespace ButtonKeys {

// Watches the whole application; calling it again changes nothing.
void install();

} // namespace ButtonKeys
