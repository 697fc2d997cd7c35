#include "libs/gamecontroller/JoyvaneVersion.h"

// what(1) finds the "@(#)" marker in the binary.
extern "C" {
const double JoyvaneVersionNumber = 1.0;
const unsigned char JoyvaneVersionString[] = "@(#)PROGRAM:Joyvane  PROJECT:Joyvane-1\n";
}
