#pragma once

// The application from start to exit: the services the lower layers call (main thread,
// flush timer, sounds and alerts), the application delegate, the first machine window and
// the event loop. Returns the exit status.
int RunQuenbyApplication(int argc, char** argv);
