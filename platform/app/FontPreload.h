// The toolkit reads the system's font configuration and lists the system's fonts for the first text
// it lays out, before the first window can be drawn. FontPreload does both on a thread of its own
// while the main thread makes the application object and builds the window.
#pragma once

namespace platform::FontPreload {

// Starts the thread, which reads the font configuration at once. Call before the application
// object is made.
void Start();
// Called once the application object exists: lets the thread list the fonts once it has read the
// configuration. Until then the main thread is held at its first widget event that may lay out or
// draw text (so that the toolkit never reads the configuration a second time), not before.
void ApplicationMade();
// Waits for the thread to end, or has it end without listing anything where the application
// object was never made. Called before the program ends; harmless when nothing was started.
void Finish();

}  // namespace platform::FontPreload
