// The framed screen shown at start: red frame, blue banner window, grey log window.
#pragma once

namespace server {

// Leaves the log window (columns 3-77, rows 8-20) as the output window, black on light
// grey, cursor in its first cell and hidden.
void ShowStartScreen();
// The whole 80 x 25 screen as the window again, light grey on black, cursor shown;
// nothing is cleared.
void RestoreScreen();

}  // namespace server
