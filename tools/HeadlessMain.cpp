/*
 * Hands the command line to the headless runner and returns its exit status.
 */
#include "tools/HeadlessRunner.h"

int main(int argc, char** argv)
{
    return quenby::headless::Main(argc, argv);
}
