// Arbolyx: the program entry.
#include "gui/Startup.h"

int main(int argc, char *argv[])
{
    return RunArbolyx(argc, argv);
}
