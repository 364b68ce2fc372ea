// The program: one modal dialog that lives from start to end.
#include "window/DemoDialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The style draws the controls in its own relief; there is nothing to switch on.
    {
        DemoDialog dialog;
        dialog.exec();
    }  // the teardown runs here, before the application object goes
    return 0;
}
