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

#include "view3d/Win3d.h"

class TMainGUI;
// Hands the 3D window what it needs of the main window (its flags, message box, tree, stacks,
// look-up table and file name); done before the 3D window is built.
void InstallThreeDHost(TMainGUI *Main);

#include "analysis/ui/Customgraph.h"
#include "analysis/ui/Graph.h"
#include "analysis/ui/Graphquery.h"
#include "analysis/ui/Options.h"
#include "analysis/ui/Querywindow.h"
#include "analysis/ui/Stattest.h"
