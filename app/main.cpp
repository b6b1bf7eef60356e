// Arbolyx: start-up. Until the main window is built this shows what stands of the program.
#include "platform/System.h"
#include "platform/ui/QtPlatform.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Arbolyx");
    platform::ForceCNumericLocale();
    platform::InstallQtPlatformServices();

    QLabel window("Arbolyx V1.6.3\n\nBuilt so far: the platform layer.");
    window.setWindowTitle("Arbolyx");
    window.setMargin(24);
    window.show();
    return app.exec();
}
