#include "app/shell/QuenbyApplication.h"

int main(int argc, char** argv) { return RunQuenbyApplication(argc, argv); }
