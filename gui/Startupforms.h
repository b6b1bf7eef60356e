#pragma once
// The fourteen windows that start-up creates, in creation order. A window whose unit is not part
// of this build is an empty window of its class, so start-up, the menus that show it and the
// main window's calls into it work the same way either way.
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

#if __has_include("analysis/ui/Customgraph.h")
#include "analysis/ui/Customgraph.h"
#else
#define ARBOLYX_EMPTY_CUSTOM_GRAPH 1
class TfrmCustomGraph : public QDialog
{
public:
    explicit TfrmCustomGraph(QWidget *parent = nullptr);
};
extern TfrmCustomGraph *frmCustomGraph;
#endif

#if __has_include("analysis/ui/Graph.h")
#include "analysis/ui/Graph.h"
#else
#define ARBOLYX_EMPTY_GRAPH 1
class TfrmGraph : public QMainWindow
{
public:
    explicit TfrmGraph(QWidget *parent = nullptr);
};
extern TfrmGraph *frmGraph;
#endif

#if __has_include("analysis/ui/Graphquery.h")
#include "analysis/ui/Graphquery.h"
#else
#define ARBOLYX_EMPTY_GRAPH_QUERY 1
class TfrmGraphQuery : public QDialog
{
public:
    explicit TfrmGraphQuery(QWidget *parent = nullptr);
};
extern TfrmGraphQuery *frmGraphQuery;
#endif

#if __has_include("analysis/ui/Options.h")
#include "analysis/ui/Options.h"
#else
#define ARBOLYX_EMPTY_OPTIONS 1
class TfrmOptions : public QDialog
{
public:
    explicit TfrmOptions(QWidget *parent = nullptr);
};
extern TfrmOptions *frmOptions;
#endif

#if __has_include("analysis/ui/Querywindow.h")
#include "analysis/ui/Querywindow.h"
#else
#define ARBOLYX_EMPTY_SETUP_QUERY 1
class TfrmSetupQuery : public QDialog
{
public:
    explicit TfrmSetupQuery(QWidget *parent = nullptr);
};
extern TfrmSetupQuery *frmSetupQuery;
#endif

#if __has_include("analysis/ui/Stattest.h")
#include "analysis/ui/Stattest.h"
#else
#define ARBOLYX_EMPTY_STAT_TEST 1
class TfrmStatTest : public QDialog
{
public:
    explicit TfrmStatTest(QWidget *parent = nullptr);
};
extern TfrmStatTest *frmStatTest;
#endif
