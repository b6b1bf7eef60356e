#include "gui/Startupforms.h"

#include <QAction>

#ifdef ARBOLYX_EMPTY_3D_WINDOW
TThreeDGUI *ThreeDGUI = nullptr;
TThreeDGUI::TThreeDGUI(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("ThreeDGUI");
    setWindowTitle("3 Dimensional Visualisation Window of Doom");
    CNoAutoFit = new QAction("Suppress auto-fitting", this);
    CNoAutoFit->setObjectName("CNoAutoFit");
    CNoAutoFit->setCheckable(true);
    Skeletonise = new QAction("Skeletonise Tree", this);
    Skeletonise->setObjectName("Skeletonise");
    Skeletonise->setCheckable(true);
    resize(806, 719);
}
#endif
