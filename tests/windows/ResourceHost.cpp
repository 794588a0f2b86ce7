// Carries the program's resources (version record, main icon) in a Windows
// executable of its own, for the resource test to read back. It is never
// run for its behaviour: started, it ends at once.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
