#include "gui/Startupforms.h"

namespace
{
template <typename Form> void NameForm(Form *form, const char *name, const char *caption)
{
    form->setObjectName(name);
    form->setWindowTitle(caption);
}
} // namespace

#ifdef ARBOLYX_EMPTY_CUSTOM_GRAPH
TfrmCustomGraph *frmCustomGraph = nullptr;
TfrmCustomGraph::TfrmCustomGraph(QWidget *parent) : QDialog(parent)
{
    NameForm(this, "frmCustomGraph", "Custom Graph");
}
#endif
#ifdef ARBOLYX_EMPTY_GRAPH
TfrmGraph *frmGraph = nullptr;
TfrmGraph::TfrmGraph(QWidget *parent) : QMainWindow(parent)
{
    NameForm(this, "frmGraph", "Graph");
}
#endif
#ifdef ARBOLYX_EMPTY_GRAPH_QUERY
TfrmGraphQuery *frmGraphQuery = nullptr;
TfrmGraphQuery::TfrmGraphQuery(QWidget *parent) : QDialog(parent)
{
    NameForm(this, "frmGraphQuery", "Graph Query");
}
#endif
#ifdef ARBOLYX_EMPTY_OPTIONS
TfrmOptions *frmOptions = nullptr;
TfrmOptions::TfrmOptions(QWidget *parent) : QDialog(parent)
{
    NameForm(this, "frmOptions", "Options");
}
#endif
#ifdef ARBOLYX_EMPTY_SETUP_QUERY
TfrmSetupQuery *frmSetupQuery = nullptr;
TfrmSetupQuery::TfrmSetupQuery(QWidget *parent) : QDialog(parent)
{
    NameForm(this, "frmSetupQuery", "Query Setup");
}
#endif
#ifdef ARBOLYX_EMPTY_STAT_TEST
TfrmStatTest *frmStatTest = nullptr;
TfrmStatTest::TfrmStatTest(QWidget *parent) : QDialog(parent)
{
    NameForm(this, "frmStatTest", "Statistical Testing");
}
#endif
