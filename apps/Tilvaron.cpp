// Tilvaron: the operator's console with the mosaic engine.
#include "runner/console/TilvaronProgram.h"

int main(int argc, char** argv) { return tv::runTilvaron(argc, argv); }
