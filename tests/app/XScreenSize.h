#pragma once

#include <string>

// Sets the size of the test's X server's screen through RandR, as a desktop's display
// settings do: Xvfb takes any size up to the one it was started with. An empty text once
// the server has it, else what failed (also when the tests were built without libXrandr).
std::string SetXScreenSize(int width, int height);
