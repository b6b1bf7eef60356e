// Arbolyx: the program entry.
#include "gui/Startup.h"
#include "view3d/Opengllib.h"

int main(int argc, char *argv[])
{
    // Every OpenGL context, the 3D window's included, takes this format; it must be set before
    // the application object exists.
    InstallView3DSurfaceFormat();
    return RunArbolyx(argc, argv);
}
