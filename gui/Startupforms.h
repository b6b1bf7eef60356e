#pragma once
// The fourteen windows that start-up creates, in creation order. A window whose unit is not part
// of this build is an empty window of its class, so start-up, the menus that show it and the
// main window's calls into it work the same way either way. The analysis windows are all built.
#include "gui/Aboutbox.h"
#include "gui/Winloadoptions.h"
#include "gui/Winmultistack.h"
#include "gui/Winprogressdialog.h"
#include "gui/Winstats.h"
#include "gui/Wintreescaledialog.h"

#include <QDialog>
#include <QMainWindow>

class QAction;

#if __has_include("view3d/Win3d.h")
#include "view3d/Win3d.h"
#else
#define ARBOLYX_EMPTY_3D_WINDOW 1
class TThreeDGUI : public QMainWindow
{
public:
    explicit TThreeDGUI(QWidget *parent = nullptr);
    void Render() {}
    void ResetLighting() {}
    void ApplyGeometry() {}
    void DisableStackOverlay() {}
    void AutoFit() {}
    void ZoomStep(int) {}
    void Button4Click() {}
    void Button5Click() {}
    QAction *CNoAutoFit;
    QAction *Skeletonise;
};
extern TThreeDGUI *ThreeDGUI;
#endif

#include "analysis/ui/Customgraph.h"
#include "analysis/ui/Graph.h"
#include "analysis/ui/Graphquery.h"
#include "analysis/ui/Options.h"
#include "analysis/ui/Querywindow.h"
#include "analysis/ui/Stattest.h"
